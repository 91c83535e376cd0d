#pragma once

// Names of the 44 lens designs; the position in the list is the lens id.
constexpr int lens_model_count = 44;
constexpr int default_lens_model = 16;

extern const char* LensModelNames[lens_model_count + 1];

// True for an id that selects a lens design (0 to 43).
inline bool lens_id_valid(int lens_id) { return static_cast<unsigned>(lens_id) < static_cast<unsigned>(lens_model_count); }
