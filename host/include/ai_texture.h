#pragma once
// Image queries and loads through the host's texture system.
#include "ai_types.h"

AI_API bool AiTextureGetResolution(const char* filename, unsigned int* width, unsigned int* height);
AI_API bool AiTextureGetNumChannels(const char* filename, unsigned int* num_channels);
// Loads mip level of the image, all channels interleaved, first stored row first;
// as 32-bit floats when use_float, else 8-bit.
AI_API bool AiTextureLoad(const AtString path, bool use_float, int miplevel, void* pixel_data);
