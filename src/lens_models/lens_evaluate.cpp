/*
 * Finds the polynomials of a lens id and evaluates them for one sensor ray, giving the outer-pupil
 * ray and its transmittance.
 */
#include "lens_models/lens_polynomial.h"

double evaluate_outer_pupil(int lens_id, const Eigen::VectorXd& sensor, Eigen::VectorXd& out)
{
    // Read the whole sensor ray first: out may alias it.
    const double x = sensor(0), y = sensor(1), dx = sensor(2), dy = sensor(3), lambda = sensor(4);
    double transmittance = 0.0;
    const LensPolynomialSystem* s = lens_system(lens_id);
    if (s != nullptr) {
        double ray[4];
        lens_outer_pupil_ray(*s, x, y, dx, dy, lambda, ray);
        out(0) = ray[0];
        out(1) = ray[1];
        out(2) = ray[2];
        out(3) = ray[3];
        transmittance = lens_polynomial_value(s->outer_pupil_system[4], x, y, dx, dy, lambda);
    }
    // A NaN fails the comparison, so it gives 0 as -0.2 does; 0.7 stays 0.7.
    return transmittance > 0.0 ? transmittance : 0.0;
}
