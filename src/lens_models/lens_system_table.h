/*
 * Declares the constant systems of the lens designs and the lookup that picks one by lens id. A
 * caller gets a pointer to one of these shared objects, or null, and must test it before passing
 * the system by reference to the evaluators of lens_polynomial.h. The objects live for the whole
 * run and are only read.
 */
#pragma once

#include "lens_models/lens_polynomial.h"

// The term tables of a lens id, evaluated term by term (null for an id outside 0..43).
// lens_system() answers the same terms with straight-line code generated from them at build time.
const LensPolynomialSystem* lens_term_system(int lens_id);

// The systems of the 44 designs, one per generated file under generated/.
extern const LensPolynomialSystem lens_system_00;
// A const object at namespace scope has internal linkage unless it was first declared extern. The
// file that defines a system must therefore see this declaration or write extern itself, or the
// table's reference to it would not link.
extern const LensPolynomialSystem lens_system_01;
extern const LensPolynomialSystem lens_system_02;
extern const LensPolynomialSystem lens_system_03;
extern const LensPolynomialSystem lens_system_04;
extern const LensPolynomialSystem lens_system_05;
extern const LensPolynomialSystem lens_system_06;
extern const LensPolynomialSystem lens_system_07;
extern const LensPolynomialSystem lens_system_08;
extern const LensPolynomialSystem lens_system_09;
extern const LensPolynomialSystem lens_system_10;
extern const LensPolynomialSystem lens_system_11;
extern const LensPolynomialSystem lens_system_12;
extern const LensPolynomialSystem lens_system_13;
extern const LensPolynomialSystem lens_system_14;
extern const LensPolynomialSystem lens_system_15;
// default_lens_model is 16, so the default design resolves to this system.
extern const LensPolynomialSystem lens_system_16;
extern const LensPolynomialSystem lens_system_17;
extern const LensPolynomialSystem lens_system_18;
extern const LensPolynomialSystem lens_system_19;
extern const LensPolynomialSystem lens_system_20;
extern const LensPolynomialSystem lens_system_21;
extern const LensPolynomialSystem lens_system_22;
extern const LensPolynomialSystem lens_system_23;
extern const LensPolynomialSystem lens_system_24;
extern const LensPolynomialSystem lens_system_25;
extern const LensPolynomialSystem lens_system_26;
extern const LensPolynomialSystem lens_system_27;
extern const LensPolynomialSystem lens_system_28;
extern const LensPolynomialSystem lens_system_29;
extern const LensPolynomialSystem lens_system_30;
extern const LensPolynomialSystem lens_system_31;
extern const LensPolynomialSystem lens_system_32;
extern const LensPolynomialSystem lens_system_33;
extern const LensPolynomialSystem lens_system_34;
extern const LensPolynomialSystem lens_system_35;
extern const LensPolynomialSystem lens_system_36;
extern const LensPolynomialSystem lens_system_37;
extern const LensPolynomialSystem lens_system_38;
extern const LensPolynomialSystem lens_system_39;
extern const LensPolynomialSystem lens_system_40;
extern const LensPolynomialSystem lens_system_41;
extern const LensPolynomialSystem lens_system_42;
// The last id is lens_model_count - 1 = 43. A further design needs a declaration here, an entry in
// the pointer table, a larger count, and its rows in LensModelNames and lens_constant_table.
extern const LensPolynomialSystem lens_system_43;
