#pragma once
// The work that vignetting retries add to each camera sample, estimated at set-up.
struct Camera;

// Average traces per camera sample over a grid of screen positions and lens samples:
// the share of first attempts that pass, at each position, bounded by the retries.
double estimate_traces_per_sample(const Camera& camera);

// One warning when the retries multiply the work of a camera sample by a thousand or more.
void warn_about_slow_retries(const Camera& camera);
