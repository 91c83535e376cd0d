#pragma once

#include <vector>

namespace lensfit {

struct Term {
    double c;
    int e[5];
};

// Rows of the lens data that are fixed ahead of any fit, in stored order.
struct FixedRows {
    std::vector<Term> poly[9];         // out x, y, dx, dy, transmittance, ap x, y, dx, dy
    bool complete[9] = {};             // the rows are the whole polynomial
    std::vector<Term> ap_jacobian[4];  // whole, when given: (0,0), (0,1), (1,0), (1,1)
    std::vector<Term> odj_override[4]; // coefficients that replace derived ones, by monomial
    // monomials the fit must not add
    std::vector<std::vector<int>> excluded[9];
    bool exclude_lambda_only[9] = {};
};

FixedRows fixed_rows(int lens_id);

} // namespace lensfit
