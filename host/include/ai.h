#pragma once
// Public header of the host API.
#include "ai_types.h"
#include "ai_msg.h"
#include "ai_nodes.h"
#include "ai_plugin.h"
#include "ai_render.h"
#include "ai_scene.h"
#include "ai_texture.h"
