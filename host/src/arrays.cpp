// The host's arrays (AtArray): keys of elements of one type, nested arrays owned.
#include "host_internal.h"
#include <algorithm>

// Values lie key after key: element e of key k is at k * nelements + e. Zero keys are taken as
// one, and the multiplication is done in size_t because 20,000,000 elements with 255 keys would
// overflow 32 bits.
AtArray* AiArrayAllocate(uint32_t nelements, uint8_t nkeys, uint8_t type) {
    auto* array = new AtArray();
    array->type = type;
    array->nelements = nelements;
    array->nkeys = nkeys ? nkeys : 1;
    array->values.resize(static_cast<size_t>(array->nelements) * array->nkeys);
    return array;
}
// The caller owns the copy. Nested arrays are copied recursively, because the plain member copy
// would leave both arrays owning the same children and AiArrayDestroy would free them twice; node
// and other pointers stay shared.
AtArray* AiArrayCopy(const AtArray* array) {
    if (!array) return nullptr;
    auto* copy = new AtArray(*array);
    if (copy->type == AI_TYPE_ARRAY) {
        for (AtParamValue& v : copy->values) v.a = v.a ? AiArrayCopy(v.a) : nullptr;
    }
    return copy;
}
// Frees nested arrays first, to any depth. Null is accepted, which lets empty slots of a nested
// array pass through the recursion.
void AiArrayDestroy(AtArray* array) {
    if (!array) return;
    if (array->type == AI_TYPE_ARRAY) {
        for (AtParamValue& v : array->values) AiArrayDestroy(v.a);
    }
    delete array;
}
// Keeps the elements and keys that fit both sizes and moves them to their new positions. Going
// from 2 to 3 elements with 2 keys turns a b c d into a b _ c d _, where the gaps are fresh
// values.
bool AiArrayResize(AtArray* array, uint32_t nelements, uint8_t nkeys) {
    if (!array) return false;
    const uint8_t keys = nkeys ? nkeys : 1;
    std::vector<AtParamValue> values(static_cast<size_t>(nelements) * keys);
    for (uint8_t k = 0; k < std::min(keys, array->nkeys); ++k) {
        for (uint32_t e = 0; e < std::min(nelements, array->nelements); ++e) {
            AtParamValue& source = array->values[static_cast<size_t>(k) * array->nelements + e];
            values[static_cast<size_t>(k) * nelements + e] = source;
            // Ownership of a nested array passes to the new slot; clearing the old one keeps the
            // cleanup below from destroying a child that was kept.
            source.a = nullptr;
        }
    }
    if (array->type == AI_TYPE_ARRAY) {
        for (AtParamValue& v : array->values) AiArrayDestroy(v.a);  // the elements that were not kept
    }
    array->values = std::move(values);
    array->nelements = nelements;
    array->nkeys = keys;
    return true;
}
// A null array reads as empty here and in the next two: no elements, no keys, no type.
uint32_t AiArrayGetNumElements(const AtArray* array) { return array ? array->nelements : 0; }
uint8_t AiArrayGetNumKeys(const AtArray* array) { return array ? array->nkeys : 0; }
uint8_t AiArrayGetType(const AtArray* array) { return array ? array->type : AI_TYPE_NONE; }

namespace {
// Shared by the getters below. index runs over all keys, not one: with 2 elements, index 3 is
// element 1 of key 1. A null array, an index past the end or a type not listed gives T(), with no
// conversion between types.
template <typename T, typename Get>
T array_get(const AtArray* array, uint32_t index, std::initializer_list<uint8_t> types, Get get) {
    if (!array || index >= array->values.size()) return T();
    if (std::find(types.begin(), types.end(), array->type) == types.end()) return T();
    return get(array->values[index]);
}
// Makes the same checks as array_get, but reports a refusal as false and leaves the array
// unchanged.
template <typename Set>
bool array_set(AtArray* array, uint32_t index, std::initializer_list<uint8_t> types, Set set) {
    if (!array || index >= array->values.size()) return false;
    if (std::find(types.begin(), types.end(), array->type) == types.end()) return false;
    set(array->values[index]);
    return true;
}
}  // namespace

AtString AiArrayGetStr(const AtArray* a, uint32_t i) {
    return array_get<AtString>(a, i, {AI_TYPE_STRING}, [](const AtParamValue& v) { return v.s; });
}
bool AiArraySetStr(AtArray* a, uint32_t i, const AtString value) {
    return array_set(a, i, {AI_TYPE_STRING}, [&](AtParamValue& v) { v.s = value; });
}
// Nodes and plain pointers share the member p, so either array type is accepted; nested arrays are
// not.
void* AiArrayGetPtr(const AtArray* a, uint32_t i) {
    return array_get<void*>(a, i, {AI_TYPE_POINTER, AI_TYPE_NODE}, [](const AtParamValue& v) { return v.p; });
}
bool AiArraySetPtr(AtArray* a, uint32_t i, void* value) {
    return array_set(a, i, {AI_TYPE_POINTER, AI_TYPE_NODE}, [&](AtParamValue& v) { v.p = value; });
}
int AiArrayGetInt(const AtArray* a, uint32_t i) {
    return array_get<int>(a, i, {AI_TYPE_INT}, [](const AtParamValue& v) { return v.i; });
}
bool AiArraySetInt(AtArray* a, uint32_t i, int value) {
    return array_set(a, i, {AI_TYPE_INT}, [&](AtParamValue& v) { v.i = value; });
}
unsigned AiArrayGetUInt(const AtArray* a, uint32_t i) {
    return array_get<unsigned>(a, i, {AI_TYPE_UINT, AI_TYPE_BYTE}, [](const AtParamValue& v) { return v.u; });
}
bool AiArraySetUInt(AtArray* a, uint32_t i, unsigned value) {
    return array_set(a, i, {AI_TYPE_UINT, AI_TYPE_BYTE}, [&](AtParamValue& v) { v.u = value; });
}
float AiArrayGetFlt(const AtArray* a, uint32_t i) {
    return array_get<float>(a, i, {AI_TYPE_FLOAT}, [](const AtParamValue& v) { return v.f; });
}
bool AiArraySetFlt(AtArray* a, uint32_t i, float value) {
    return array_set(a, i, {AI_TYPE_FLOAT}, [&](AtParamValue& v) { v.f = value; });
}
bool AiArrayGetBool(const AtArray* a, uint32_t i) {
    return array_get<bool>(a, i, {AI_TYPE_BOOLEAN}, [](const AtParamValue& v) { return v.b; });
}
bool AiArraySetBool(AtArray* a, uint32_t i, bool value) {
    return array_set(a, i, {AI_TYPE_BOOLEAN}, [&](AtParamValue& v) { v.b = value; });
}
// The alpha of an RGBA array is dropped here.
AtRGB AiArrayGetRGB(const AtArray* a, uint32_t i) {
    return array_get<AtRGB>(a, i, {AI_TYPE_RGB, AI_TYPE_RGBA}, [](const AtParamValue& v) { return v.rgba.rgb(); });
}
// Writes an alpha of 1, so setting a colour in an RGBA array replaces the alpha it had.
bool AiArraySetRGB(AtArray* a, uint32_t i, const AtRGB& value) {
    return array_set(a, i, {AI_TYPE_RGB, AI_TYPE_RGBA}, [&](AtParamValue& v) { v.rgba = AtRGBA(value, 1.0f); });
}
AtVector AiArrayGetVec(const AtArray* a, uint32_t i) {
    return array_get<AtVector>(a, i, {AI_TYPE_VECTOR},
                               [](const AtParamValue& v) { return AtVector(v.rgba.r, v.rgba.g, v.rgba.b); });
}
// Vectors are kept in the first three colour channels, the same ones AiArrayGetVec reads back.
bool AiArraySetVec(AtArray* a, uint32_t i, const AtVector& value) {
    return array_set(a, i, {AI_TYPE_VECTOR}, [&](AtParamValue& v) { v.rgba = AtRGBA(value.x, value.y, value.z, 0.0f); });
}
AtMatrix AiArrayGetMtx(const AtArray* a, uint32_t i) {
    return array_get<AtMatrix>(a, i, {AI_TYPE_MATRIX}, [](const AtParamValue& v) { return v.m; });
}
bool AiArraySetMtx(AtArray* a, uint32_t i, const AtMatrix& value) {
    return array_set(a, i, {AI_TYPE_MATRIX}, [&](AtParamValue& v) { v.m = value; });
}
