#pragma once
// Lists of AOVData: trimming to the handled outputs, and writing a list back
// into the options' "outputs".
#include <string>
#include <vector>

#include "accumulation/aov_data.h"
#include "accumulation/interned_names.h"

// Keeps the entries that are routed through "vorlik_replaced_filter" and not duplicates,
// in their order and with their indexes.
void sanitize_aov_list(std::vector<AOVData>& aovs);

// Numbers the entries, writes one line per entry as the options' "outputs" and registers
// the internal AOVs.
void rebuild_arnold_outputs_from_list(AtUniverse* universe, std::vector<AOVData>& aovs);

// Names shared by the operator and the camera's set-up.
bool is_internal_aov_name(const std::string& name);
bool is_cryptomatte_preview_name(const std::string& name);
bool contains_cryptomatte_prefix(const std::string& name);

// The lines of a string array.
std::vector<std::string> string_array_lines(const AtArray* array);

// The operator node's local data: its list of outputs.
struct OperatorData {
    std::vector<AOVData> aovs;
};

// The camera's set-up rewrites "outputs", and the host cooks the operator again at the
// next render. The lines the operator first read are remembered per options node, with
// the lines last written from them, so that a later cook reads the same lines again.
// Answers the lines to read: the remembered ones when the options still hold what was
// written from them, otherwise the current lines, which are then remembered.
std::vector<std::string> outputs_to_cook(const AtNode* options, const std::vector<std::string>& current);
// Records the lines written over the options' "outputs".
void remember_rewritten_outputs(const AtNode* options, const std::vector<std::string>& written);
// Whether a line of an internal AOV ("vorlik_debug", "vorlik_time", "vorlik_raydir") was added
// by a rewrite of the options' "outputs" rather than given by the user.
bool written_by_rewrite(const AtNode* options, const std::string& line);
