/*
 * Makes, multiplies and inverts 4 by 4 matrices, indexed by row and then column. Results are built
 * apart from the inputs, so a result may be assigned back to an operand. A matrix that cannot be
 * inverted gives the same value as AiM4Identity.
 */
#include "host_internal.h"

AtMatrix AiM4Identity() { return AtMatrix(); }

AtMatrix AiM4Mult(const AtMatrix& a, const AtMatrix& b) {
    AtMatrix out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[r][k] * b[k][c];
            out[r][c] = sum;
        }
    }
    return out;
}

// Gauss-Jordan elimination in double precision with partial pivoting.
AtMatrix AiM4Invert(const AtMatrix& m) {
    // The left half holds m and the right half the identity. Row steps that turn the left half
    // into the identity turn the right half into the inverse.
    double work[4][8];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            work[r][c] = m[r][c];
            work[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    }
    for (int col = 0; col < 4; ++col) {
        // Takes the largest entry on or below the diagonal, since dividing by a small one
        // magnifies rounding errors.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r) {
            if (std::fabs(work[r][col]) > std::fabs(work[pivot][col])) pivot = r;
        }
        if (work[pivot][col] == 0.0) return AtMatrix();
        if (pivot != col) {
            for (int c = 0; c < 8; ++c) std::swap(work[pivot][c], work[col][c]);
        }
        // A first row of (2 0 0 0 | 1 0 0 0) has scale 0.5 and becomes (1 0 0 0 | 0.5 0 0 0).
        const double scale = 1.0 / work[col][col];
        for (int c = 0; c < 8; ++c) work[col][c] *= scale;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            // Copied before the loop, which sets work[r][col] itself to zero on the way. Rows
            // above the pivot are cleared too, so no back substitution follows.
            const double factor = work[r][col];
            for (int c = 0; c < 8; ++c) work[r][c] -= factor * work[col][c];
        }
    }
    AtMatrix out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out[r][c] = static_cast<float>(work[r][c + 4]);
    }
    return out;
}
