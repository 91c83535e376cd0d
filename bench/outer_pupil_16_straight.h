// Written out from the terms of src/lens_models/generated/lens_system_16.cpp (outer-pupil
// x, y, dx, dy and transmittance), in stored order, each power taken once with lens_ipow.
#pragma once
#include "lens_models/lens_polynomial.h"

// Evaluates five polynomials of 28 terms each at one ray and wavelength, without loops or
// branches. The powers are computed first and shared by all five sums, each of which fills one
// entry of out. Inputs arrive by value, so out may be the array they were read from, but it must
// have room for five doubles. Nothing is range-checked or clamped, and no state is kept between
// calls.
inline void outer_pupil_16_straight(double x, double y, double dx, double dy, double lambda, double out[5])
{
    // Powers that no term uses are left out, here x5 and x6, so a new term may need a new
    // constant. Chaining them instead, such as x3 = x2 * x, could round differently from lens_ipow
    // and change the last bits of the sums.
    const double x2 = lens_ipow(x, 2);
    const double x3 = lens_ipow(x, 3);
    const double x4 = lens_ipow(x, 4);
    const double x7 = lens_ipow(x, 7);
    const double x8 = lens_ipow(x, 8);
    const double x9 = lens_ipow(x, 9);
    const double x10 = lens_ipow(x, 10);
    const double y2 = lens_ipow(y, 2);
    const double y3 = lens_ipow(y, 3);
    const double y4 = lens_ipow(y, 4);
    const double y5 = lens_ipow(y, 5);
    const double y6 = lens_ipow(y, 6);
    const double y7 = lens_ipow(y, 7);
    const double y8 = lens_ipow(y, 8);
    const double y9 = lens_ipow(y, 9);
    const double y10 = lens_ipow(y, 10);
    const double dx2 = lens_ipow(dx, 2);
    const double dx3 = lens_ipow(dx, 3);
    const double dx4 = lens_ipow(dx, 4);
    const double dx5 = lens_ipow(dx, 5);
    const double dx6 = lens_ipow(dx, 6);
    const double dx7 = lens_ipow(dx, 7);
    const double dx8 = lens_ipow(dx, 8);
    const double dx9 = lens_ipow(dx, 9);
    // dy8 is absent because no term uses it.
    const double dy2 = lens_ipow(dy, 2);
    const double dy3 = lens_ipow(dy, 3);
    const double dy4 = lens_ipow(dy, 4);
    const double dy5 = lens_ipow(dy, 5);
    const double dy6 = lens_ipow(dy, 6);
    const double dy7 = lens_ipow(dy, 7);
    const double dy9 = lens_ipow(dy, 9);
    // The l names are powers of lambda, which is in micrometres in the benchmarks: 0.55 gives l2 =
    // 0.3025 and l9 of about 0.0046, so high powers damp their coefficients strongly.
    const double l2 = lens_ipow(lambda, 2);
    const double l3 = lens_ipow(lambda, 3);
    const double l4 = lens_ipow(lambda, 4);
    const double l5 = lens_ipow(lambda, 5);
    const double l6 = lens_ipow(lambda, 6);
    const double l7 = lens_ipow(lambda, 7);
    const double l8 = lens_ipow(lambda, 8);
    const double l9 = lens_ipow(lambda, 9);
    // Addition runs left to right and each product starts at its coefficient; regrouping or
    // sorting the terms can change the rounding. Each term is odd in x and dx taken together and
    // even in y and dy, so x = dx = 0 gives 0. With x = 10, lambda = 0.55 and the rest 0, three
    // terms remain: 6.02998 + 0.684089 - 0.0176, about 6.696.
    out[0] = 39.8032 * dx
        + 0.602998 * x
        + 0.585201 * y * dx * dy
        + 0.0752952 * x * y * dy
        + 0.0805075 * x2 * dx
        + -16.0756 * dx3
        + 1.21123 * dx * lambda
        + 17.6422 * dx * dy2
        + 0.0101743 * y2 * dx
        + 0.843824 * x * dy2
        + 0.000684089 * x3
        + 13.5078 * x * dx2 * dy2
        + 6.51835 * x * dx4
        + -0.209278 * x * y * dy3
        + 0.00130757 * x * y2 * l2
        + -0.000308713 * x2 * y2 * dx3
        + 3891.41 * dx9 * lambda
        + -0.382517 * x * l9
        + 3.2573 * x * dx2 * l7
        + 249881 * dx5 * dy6
        + 85688.3 * dx9 * dy2
        + 0.666534 * y2 * dx3 * l6
        + 8.74216e-11 * y8 * dx * l2
        + -0.181065 * x * y2 * dy6 * l2
        + -2.07415e-08 * x3 * y4 * l4
        + -1.2993e-07 * x7 * dy4
        + -1.30772e-14 * x9 * y2
        + 9.43536e-14 * x10 * dx;
    // The parity is swapped here: odd in y and dy together, even in x and dx, so y = dy = 0 gives
    // 0. The terms are not those of out[0] with the axes exchanged, and even the leading
    // coefficients differ (40.5096 against 39.8032), so neither sum can be derived from the other.
    out[1] = 40.5096 * dy
        + 0.589857 * y
        + 0.652886 * y * dx2
        + 0.0270773 * y2 * dy
        + -0.50947 * x * dx * dy
        + 0.0272074 * x * y * dx
        + -102.868 * dy5
        + -122.749 * dx2 * dy3
        + -47.097 * dx4 * dy
        + 0.000182583 * y3 * l3
        + -7.89915 * x * dx * dy5
        + 8.97277e-05 * x2 * y * l4
        + 1702.06 * dy9
        + 1293.03 * dx2 * dy5 * l4
        + 19166.6 * dx8 * dy3
        + -0.00137854 * y4 * dy7
        + -7.53242e-07 * y5 * l6
        + 0.000111951 * y5 * dx6
        + 8.70224e-09 * y7 * dx2 * l2
        + 7.04844e-14 * y10 * dy
        + -0.0256315 * x * y2 * dx3 * dy * l4
        + 8.0735e-05 * x2 * y3 * dy6
        + -7.37327e-15 * x2 * y9
        + 5.36458e-05 * x4 * y * dx2 * dy2 * l2
        + 1.20535e-05 * x4 * y * dx6
        + -1.42328e-14 * x4 * y7
        + -9.18969e-15 * x8 * y3
        + 5.80513e-14 * x10 * dy;
    // Has the parity of out[0]. The leading dx coefficient is negative, so a ray through the
    // centre flips its slope: dx = 0.1 at lambda = 0.55, with the rest 0, gives about -0.1616.
    out[2] = -0.0488751 * x
        + -1.56323 * dx
        + -7.06141e-06 * x3
        + -0.00146839 * x2 * dx
        + -2.24618e-05 * x * y2
        + -0.0031572 * x * y * dy
        + -0.000678409 * y2 * dx
        + -0.070106 * y * dx * dy
        + -6.8115e-15 * x4 * y6 * dx
        + -0.101335 * dx * lambda
        + -0.0307134 * x * dy2
        + 6.8921e-06 * x * y2 * lambda
        + 1.23128e-05 * x3 * lambda
        + -14.8782 * dx * dy4
        + 3.50356 * dx5
        + -1.66777 * x * dy6
        + -1.67094 * x * dx2 * dy2 * l3
        + 0.0129442 * x2 * dx3 * l3
        + -0.00190467 * y3 * dx * dy5
        + 0.639244 * dx * l9
        + 2.36142e-14 * x9 * lambda
        + -4.34278 * dx * dy2 * l8
        + -682.067 * dx5 * dy2 * l4
        + -245.432 * dx9 * l2
        + -7.60143e-08 * x * y4 * l6
        + -1.36836e-07 * x * y5 * dy5
        + 5.71518e-05 * x3 * l8
        + 1.6161e-16 * x7 * y4;
    // Has the parity of out[1], with its own coefficients again, so a change to the dx sum does
    // not carry over to this one.
    out[3] = -0.0489169 * y
        + -1.56463 * dy
        + 1.24567e-05 * x2 * y
        + 0.00131018 * x2 * dy
        + 0.115792 * x * dx * dy
        + -4.92102e-06 * y3
        + -0.00121456 * y2 * dy
        + -5.58174e-12 * x4 * y4 * dy
        + -0.0364735 * dy * lambda
        + 0.0121997 * y * dx2
        + 1.90118e-05 * y3 * lambda
        + 1.12179e-05 * x2 * y * lambda
        + 18.2886 * dx2 * dy3
        + 17.2967 * dx4 * dy
        + 4.34459 * dy5 * lambda
        + 5.37764 * dx2 * dy * l4
        + 5.06936e-06 * y4 * dy * l3
        + -1.08449e-06 * y5 * dx4
        + -17.9466 * dy5 * l6
        + -2443.93 * dx6 * dy3 * l2
        + 1.31927e-13 * y9 * l2
        + 3.52048 * x * dx * dy5 * l4
        + 1.18919 * x * dx3 * dy * l6
        + 135.441 * x * dx3 * dy7
        + 30.2463 * x * dx9 * dy
        + 0.181262 * x * y * dx7 * l2
        + 4.22662e-08 * x4 * y2 * dy * l4
        + 5.37915e-16 * x8 * y3;
    // Even in both axis pairs, so mirroring a ray across either axis keeps its transmittance. With
    // x, y, dx and dy all 0, the lambda, constant and l2 terms remain: at 0.55, 0.1264 + 0.5617 -
    // 0.0475, about 0.6406. The polynomial can leave the range 0 to 1: dy = 1 with the other three
    // at 0 gives about -26.7, so a caller has to test the sign itself.
    out[4] = 0.229879 * lambda
        + 0.561663
        + 0.00471132 * y * dy
        + 0.00466919 * x * dx
        + 5.85542e-05 * y2
        + 0.107016 * dy2
        + 5.77037e-05 * x2
        + 0.106875 * dx2
        + -0.157072 * l2
        + -0.00394864 * y2 * lambda
        + -0.00633535 * x2 * lambda
        + -67.5811 * dx2 * dy2
        + 0.0449577 * x * y * dx * dy
        + -0.000359244 * x3 * dx
        + -27.0369 * dy6
        + -40.8112 * dx6
        + -1.23266 * y * dy * l5
        + -1.71539 * x * dx * l6
        + 3655.81 * dx4 * dy6
        + 1372.87 * dx8 * dy2
        + 8.21083e-11 * y8 * dy2
        + -8.68956e-10 * x4 * y4 * dx2
        + 4.26739e-12 * x8 * y * dy
        + -93.4559 * dy2 * l9
        + -102.308 * dx2 * l9
        + -3.31408e-08 * y6 * l5
        + -6.58832e-05 * x2 * y2 * l7
        + -3.21941e-14 * x10 * lambda;
}
