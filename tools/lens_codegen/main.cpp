// lens_codegen: writes the lens systems of the 44 designs as straight-line code.
//
// Every polynomial becomes one function whose terms are the stored terms in the stored order,
// each the coefficient times its factors in the order x, y, dx, dy, lambda (powers of 2 or more
// through lens_ipow), summed left to right. Coefficients are written as hexadecimal floating
// literals, so the code computes bit for bit what the term tables compute. A second function
// computes the same expression in the lanes of a vector, each lane bit for bit the scalar one.
#include <cstdio>
#include <string>

#include "lens_models/lens_names.h"
#include "lens_models/lens_system_table.h"

namespace {

const char* const variables[5] = {"x", "y", "dx", "dy", "lambda"};

std::string hex(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", value);
    return buffer;
}

std::string term_expression(const PolyTerm& t)
{
    std::string out = "(" + hex(t.coefficient);
    for (int k = 0; k < 5; ++k) {
        const int e = t.exponents[k];
        if (e == 1) out += std::string(" * ") + variables[k];
        else if (e >= 2) out += std::string(" * lens_ipow(") + variables[k] + ", " + std::to_string(e) + ")";
    }
    return out + ")";
}

// The polynomial's terms in stored order, summed left to right.
std::string sum_expression(const LensPolynomial& p)
{
    std::string out;
    for (int i = 0; i < p.terms.size(); ++i) out += (i == 0 ? "" : "\n        + ") + term_expression(p.terms[i]);
    return out;
}

struct Emitter {
    FILE* out;
    int lens;
    int next = 0;

    // Emits the term array and the function of one polynomial; answers its initialiser.
    std::string polynomial(const LensPolynomial& p)
    {
        const int n = next++;
        char name[32];
        std::snprintf(name, sizeof name, "l%02d_p%02d", lens, n);
        std::fprintf(out, "const PolyTerm %s_terms[] = {\n", name);
        for (const PolyTerm& t : p.terms) {
            std::fprintf(out, "    {%s, {%d, %d, %d, %d, %d}},\n", hex(t.coefficient).c_str(), t.exponents[0],
                         t.exponents[1], t.exponents[2], t.exponents[3], t.exponents[4]);
        }
        std::fprintf(out, "};\n");
        std::fprintf(out, "double %s(double x, double y, double dx, double dy, double lambda)\n{\n", name);
        const std::string sum = sum_expression(p);
        std::fprintf(out, "    (void)x; (void)y; (void)dx; (void)dy; (void)lambda;\n    return %s;\n}\n\n", sum.c_str());
        std::fprintf(out, "void %s_lanes(const LensLanes in[4], double lambda, LensLanes* result)\n{\n", name);
        std::fprintf(out, "    const LensLanes x = in[0], y = in[1], dx = in[2], dy = in[3];\n");
        std::fprintf(out, "    (void)x; (void)y; (void)dx; (void)dy; (void)lambda;\n    *result = lens_lanes_of(%s);\n}\n\n",
                     sum.c_str());
        return std::string("{{") + name + "_terms, " + std::to_string(p.terms.size()) + "}, " + name + ", " + name +
               "_lanes}";
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lens_codegen OUTPUT.cpp\n");
        return 2;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "// Generated at build time by lens_codegen from the lens term tables; do not edit.\n"
                 "#include \"lens_models/lens_system_table.h\"\n\n"
                 "namespace {\n\n");
    std::string systems;
    for (int id = 0; id < lens_model_count; ++id) {
        const LensPolynomialSystem& s = *lens_term_system(id);
        Emitter e{out, id};
        std::string init = "    {\n        {";
        for (int k = 0; k < 5; ++k) init += (k ? ", " : "") + e.polynomial(s.outer_pupil_system[k]);
        init += "},\n        {";
        for (int k = 0; k < 4; ++k) init += (k ? ", " : "") + e.polynomial(s.aperture_system[k]);
        init += "},\n        {{";
        init += e.polynomial(s.aperture_jacobian[0][0]) + ", " + e.polynomial(s.aperture_jacobian[0][1]) + "}, {";
        init += e.polynomial(s.aperture_jacobian[1][0]) + ", " + e.polynomial(s.aperture_jacobian[1][1]) + "}},\n        {{";
        init += e.polynomial(s.outer_direction_jacobian[0][0]) + ", " + e.polynomial(s.outer_direction_jacobian[0][1]) +
                "}, {";
        init += e.polynomial(s.outer_direction_jacobian[1][0]) + ", " + e.polynomial(s.outer_direction_jacobian[1][1]) +
                "}},\n";
        init += "        " + std::to_string(s.max_iterations) + ", " + (s.divergence_check ? "true" : "false") + ", " +
                std::to_string(s.grace_iterations) + "},\n";
        systems += init;
    }
    std::fprintf(out, "const LensPolynomialSystem systems[lens_model_count] = {\n%s};\n\n} // namespace\n\n",
                 systems.c_str());
    std::fprintf(out,
                 "const LensPolynomialSystem* lens_system(int lens_id)\n"
                 "{\n    return lens_id_valid(lens_id) ? &systems[lens_id] : nullptr;\n}\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
