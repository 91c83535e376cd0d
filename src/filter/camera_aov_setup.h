#pragma once
// The camera's set-up of the bidirectional filter: the render region, the filter width
// and the cryptomatte wait.
#include <ai.h>

// Inclusive corners in pixels of the frame.
struct RenderRegion {
    int min_x = 0;
    int min_y = 0;
    int max_x = 0;
    int max_y = 0;
};

// The region that the host renders: the whole frame when any corner is unset (INT_MIN or
// INT_MAX), otherwise the given corners clamped to the frame; a region with nothing left
// inside the frame is the whole frame, and outside is then set.
RenderRegion fix_render_region(int xres, int yres, int min_x, int min_y, int max_x, int max_y, bool& outside);

// 1.0 while a node of type "imager_denoiser_oidn" exists, else 1.5.
float bidirectional_filter_width();

// The last "cryptomatte" node among the options' "aov_shaders", or null.
AtNode* last_cryptomatte_shader(const AtNode* options);

using ShaderReadyFn = bool (*)(const AtNode* shader);
using SleepFn = void (*)();
constexpr int cryptomatte_max_sleeps = 500;
// Tests readiness before each sleep, at most cryptomatte_max_sleeps sleeps; false on time-out.
bool wait_for_cryptomatte(const AtNode* shader, ShaderReadyFn ready, SleepFn sleep);
// The wait's sleep of 50 milliseconds.
void cryptomatte_sleep();
