/*
 * Carries the data that cameras, filters, drivers and ray probes exchange with the host during a
 * render. A camera turns an AtCameraInput into an AtCameraOutput; filters then step through the
 * samples of a pixel, and drivers through the finished outputs, each with an iterator. Probes send
 * an AtRay into the scene and can receive the hit in an AtShaderGlobals. Around all this stands
 * the render session, made for a universe, run with AiRender, stopped with AiRenderAbort and
 * finally destroyed.
 */
#pragma once
// Cameras, filters, drivers, sample and output iterators, probes and render sessions.
#include "ai_nodes.h"

struct AtCameraInput {
    float sx = 0, sy = 0;      // screen position, -1..1 across the frame width
    float dsx = 0, dsy = 0;    // screen-space derivatives per pixel
    float lensx = 0, lensy = 0; // lens sample in [0, 1)
    float time = 0;            // relative shutter time
};

// The weight starts at white, so a camera that does not touch it leaves the ray's contribution
// unscaled. The vectors start at zero, so a camera has to write at least dir.
struct AtCameraOutput {
    AtVector origin, dir;
    // Change of origin and direction per pixel step in x and y, the counterpart of dsx and dsy in
    // the input; zero unless the camera fills them.
    AtVector dOdx, dOdy, dDdx, dDdy;
    AtRGB weight{1.0f, 1.0f, 1.0f};
};

AI_API void AiCameraInitialize(AtNode* node);
AI_API void AiCameraUpdate(AtNode* node, bool plane_distance);
// Writes the matrix into out. It follows the row-vector convention of AtMatrix, so apply it with
// AiM4PointByMatrixMult, and use the same time for the inverse direction below.
AI_API void AiCameraToWorldMatrix(const AtNode* node, float time, AtMatrix& out);
AI_API void AiWorldToCameraMatrix(const AtNode* node, float time, AtMatrix& out);

// No count comes with required_aovs, so the list has to end itself, by convention with a null
// pointer.
AI_API void AiFilterInitialize(AtNode* node, bool requires_depth, const char** required_aovs);
AI_API void AiFilterUpdate(AtNode* node, float width);
AI_API void AiDriverInitialize(AtNode* node, bool supports_multiple_outputs);

struct AtAOVSampleIterator;
AI_API AtString AiAOVSampleIteratorGetAOVName(const AtAOVSampleIterator* iterator);
// Stands before the first sample at the start, so call it once before reading and loop while it
// answers true. A second pass over the pixel needs AiAOVSampleIteratorReset first.
AI_API bool AiAOVSampleIteratorGetNext(AtAOVSampleIterator* iterator);
AI_API void AiAOVSampleIteratorReset(AtAOVSampleIterator* iterator);
AI_API void AiAOVSampleIteratorGetPixel(const AtAOVSampleIterator* iterator, int& x, int& y);
AI_API AtVector2 AiAOVSampleIteratorGetOffset(const AtAOVSampleIterator* iterator);
// Weight for averaging: where samples lie densely each one stands for less area and should count
// for less.
AI_API float AiAOVSampleIteratorGetInvDensity(const AtAOVSampleIterator* iterator);
// Steps through the depth samples of the current camera sample, front to back; the getters then
// read the depth sample reached.
AI_API bool AiAOVSampleIteratorGetNextDepth(AtAOVSampleIterator* iterator);
AI_API float AiAOVSampleIteratorGetFlt(const AtAOVSampleIterator* iterator);
AI_API AtRGB AiAOVSampleIteratorGetRGB(const AtAOVSampleIterator* iterator);
AI_API AtRGBA AiAOVSampleIteratorGetRGBA(const AtAOVSampleIterator* iterator);
AI_API AtVector AiAOVSampleIteratorGetVec(const AtAOVSampleIterator* iterator);
// Reads another AOV of the same sample by name, whereas the getters above read the output being
// filtered.
AI_API float AiAOVSampleIteratorGetAOVFlt(const AtAOVSampleIterator* iterator, const AtString name);
AI_API AtRGB AiAOVSampleIteratorGetAOVRGB(const AtAOVSampleIterator* iterator, const AtString name);
AI_API AtRGBA AiAOVSampleIteratorGetAOVRGBA(const AtAOVSampleIterator* iterator, const AtString name);
AI_API AtVector AiAOVSampleIteratorGetAOVVec(const AtAOVSampleIterator* iterator, const AtString name);

struct AtOutputIterator;
AI_API void AiOutputIteratorReset(AtOutputIterator* iterator);
AI_API bool AiOutputIteratorGetNext(AtOutputIterator* iterator, const char** output_name, int* pixel_type,
                                    const void** bucket_data);

// Ray types.
#define AI_RAY_UNDEFINED 0x00
#define AI_RAY_CAMERA    0x01
#define AI_RAY_SHADOW    0x02

struct AtShaderGlobals {
    int x = 0, y = 0;
    float px = 0, py = 0;
    uint16_t tid = 0;
    float time = 0;
    AtVector Ro, Rd, P, N, Ng;
    double Rl = 0;
    AtNode* Op = nullptr;
    AtNode* shader = nullptr;
};

struct AtRay {
    unsigned type = AI_RAY_UNDEFINED;
    AtVector origin, dir;
    double mindist = 0, maxdist = 0;
    float time = 0;
    // Borrowed, not owned: the shader globals must live as long as the ray that points to them.
    const AtShaderGlobals* sg = nullptr;
};

// Release the result with AiShaderGlobalsDestroy, not with delete.
AI_API AtShaderGlobals* AiShaderGlobals();
AI_API void AiShaderGlobalsDestroy(AtShaderGlobals* sg);
AI_API AtRay AiMakeRay(unsigned type, const AtVector& origin, const AtVector* dir, double maxdist,
                       const AtShaderGlobals* sg);
// Any hit closer than the ray's maximum distance; the hit is written into hit when given.
AI_API bool AiTraceProbe(const AtRay& ray, AtShaderGlobals* hit);

enum AtBlockingCall { AI_NON_BLOCKING = 0, AI_BLOCKING = 1 };
// Success is 0, so a bare if (AiRender(session)) is entered on failure.
enum AtRenderErrorCode { AI_SUCCESS = 0, AI_ABORT = 1, AI_ERROR = 2, AI_ERROR_NO_CAMERA = 3, AI_ERROR_BAD_CAMERA = 4 };

AI_API AtRenderSession* AiRenderSession(AtUniverse* universe);
AI_API void AiRenderSessionDestroy(AtRenderSession* session);
AI_API AtUniverse* AiRenderSessionGetUniverse(const AtRenderSession* session);
// Waits by default until the render has stopped. Code running on a render thread should pass
// AI_NON_BLOCKING, or it would wait for itself.
AI_API void AiRenderAbort(AtRenderSession* session, AtBlockingCall blocking = AI_BLOCKING);
AI_API bool AiRenderIsAborted(const AtRenderSession* session);
AI_API bool AiRenderSetHintInt(AtRenderSession* session, const AtString hint, int value);
AI_API bool AiRenderGetHintInt(const AtRenderSession* session, const AtString hint, int& value);
AI_API AtRenderErrorCode AiRender(AtRenderSession* session);

#define AI_AOV_BLEND_NONE 0
#define AI_AOV_BLEND_OPACITY 1
AI_API bool AiAOVRegister(const char* name, int type, int blend_mode = AI_AOV_BLEND_NONE);
AI_API bool AiAOVIsRegistered(const char* name, int* type);
