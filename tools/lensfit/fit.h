#pragma once

#include <string>
#include <vector>

#include "given_terms.h"
#include "optics.h"

namespace lensfit {

struct Poly {
    std::vector<Term> terms;
};

// The whole polynomial data of one design, coefficients already rounded.
struct DesignData {
    int lens_id = 0;
    Poly poly[9]; // out x, y, dx, dy, transmittance, ap x, y, dx, dy
    Poly ap_jacobian[4];
    Poly od_jacobian[4];
};

struct ErrorStats {
    int rays = 0;
    double rms_pos_um = 0, max_pos_um = 0; // outer-pupil position
    double rms_dir = 0, max_dir = 0;       // outer-pupil direction components
    double rms_ap_um = 0, max_ap_um = 0;   // aperture position
    double rms_ap_dir = 0;
    double rms_t = 0, max_t = 0; // transmittance, blocked rays included
    double rms_outx_um = 0;      // outer-pupil x alone
};

struct DesignReport {
    int lens_id = 0;
    std::string name;
    double focal_length_name = 0, traced_efl = 0, traced_fnum = 0, wide_open_fstop = 0;
    int fit_rays = 0, transmittance_rays = 0;
    ErrorStats full, half;
    double given_outx_rms_um[3] = {0, 0, 0}; // lens 0: given out x against the trace at 1, 1/2, 1/4 aperture
    int terms = 0;        // terms per fitted polynomial
    int given_rows = 0;   // given rows kept in the outer-pupil polynomials
};

// The lens of one design: scaled prescription, sensor plane, semi-diameters.
Lens design_lens(const Family& fam, const std::vector<Surface>& surfaces, int lens_id);

double round6(double v);

// Fits one design. Deterministic for a given prescription.
void fit_design(const Family& fam, const std::vector<Surface>& surfaces, int lens_id, double focal_length,
                DesignData& data, DesignReport& report);

// Evaluation with the plug-in's rule.
double poly_value(const Poly& p, const double v[5]);

std::string emit_design_source(const DesignData& d, const std::string& command);

} // namespace lensfit
