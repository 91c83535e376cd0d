#pragma once
// The host strings the plug-in compares and looks up by, interned once: its node types, the
// AOVs the filter reads and writes, the options it reads per pixel, and the filter rules of the
// routed outputs.
#include <ai.h>

namespace names {
// Node types and the filter node the operator makes.
inline const AtString vorlik_camera{"vorlik_camera"};
inline const AtString vorlik_filter{"vorlik_filter"};
inline const AtString imager_vorlik{"imager_vorlik"};
inline const AtString vorlik_operator{"vorlik_operator"};
constexpr const char* replaced_filter_name = "vorlik_replaced_filter";  // a node name
inline const AtString vorlik_replaced_filter{replaced_filter_name};

// AOVs.
inline const AtString rgba{"RGBA"};
inline const AtString p{"P"};
inline const AtString z{"Z"};
inline const AtString transmission{"transmission"};
inline const AtString opacity{"opacity"};
inline const AtString volume{"volume"};
inline const AtString vorlik_ignore{"vorlik_ignore"};
inline const AtString vorlik_time{"vorlik_time"};
inline const AtString vorlik_debug{"vorlik_debug"};
inline const AtString vorlik_raydir{"vorlik_raydir"};

// Options the filter reads for every pixel.
inline const AtString aa_samples{"AA_samples"};
inline const AtString enable_adaptive_sampling{"enable_adaptive_sampling"};

// Filter rules.
inline const AtString gaussian_filter{"gaussian_filter"};
inline const AtString closest_filter{"closest_filter"};
inline const AtString variance_filter{"variance_filter"};
}  // namespace names
