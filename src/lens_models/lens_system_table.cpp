/*
 * Turns a lens id into a pointer to that design's constant system, so a lookup copies nothing and
 * the caller frees nothing.
 */
#include "lens_models/lens_system_table.h"

namespace {
// The position is the lens id: id 2 reads the third entry. An extra entry fails to compile, but a
// missing one leaves a null at the end.
const LensPolynomialSystem* const systems[lens_model_count] = {
    &lens_system_00,
    &lens_system_01,
    &lens_system_02,
    &lens_system_03,
    &lens_system_04,
    &lens_system_05,
    &lens_system_06,
    &lens_system_07,
    &lens_system_08,
    &lens_system_09,
    &lens_system_10,
    &lens_system_11,
    &lens_system_12,
    &lens_system_13,
    &lens_system_14,
    &lens_system_15,
    &lens_system_16,
    &lens_system_17,
    &lens_system_18,
    &lens_system_19,
    &lens_system_20,
    &lens_system_21,
    &lens_system_22,
    &lens_system_23,
    &lens_system_24,
    &lens_system_25,
    &lens_system_26,
    &lens_system_27,
    &lens_system_28,
    &lens_system_29,
    &lens_system_30,
    &lens_system_31,
    &lens_system_32,
    &lens_system_33,
    &lens_system_34,
    &lens_system_35,
    &lens_system_36,
    &lens_system_37,
    &lens_system_38,
    &lens_system_39,
    &lens_system_40,
    &lens_system_41,
    &lens_system_42,
    &lens_system_43,
};
} // namespace

const LensPolynomialSystem* lens_term_system(int lens_id)
{
    // The check precedes the indexing, which has no bounds check of its own.
    return lens_id_valid(lens_id) ? systems[lens_id] : nullptr;
}
