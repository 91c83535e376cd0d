#include "host_internal.h"

// Placeholder until the renderer lands.
AtRenderErrorCode AiRender(AtRenderSession*) {
    AiMsgError("this host cannot render yet");
    return AI_ERROR;
}
