/*
 * Describes node types, makes nodes of them inside universes, and reads or writes their parameters
 * by name. A plug-in declares its parameters into an AtList, the host answers questions about them
 * through AtNodeEntry and AtParamEntry, and nodes created with AiNode carry the values. Nodes
 * belong to a universe, where they are found by name or walked with an iterator filtered by node
 * kind. Names are mostly interned AtStrings, while links take plain text. AiBegin comes before any
 * use of the default universe, because a null universe argument stands for the one it makes.
 */
#pragma once
// Node entries, nodes, parameters, metadata, arrays and universes.
#include "ai_types.h"
#include <climits>

// Declared without a body, so code using this header can hold pointers to these types but cannot
// copy, size or allocate them. Every access goes through the functions below, which leaves the
// host free to change the layout without breaking the source of plug-ins.
struct AtNode;
struct AtNodeEntry;
struct AtList;
struct AtArray;
struct AtUniverse;
struct AtRenderSession;
struct AtNodeIterator;
struct AtNodeEntryIterator;
struct AtParamEntry;

// Node types.
#define AI_NODE_UNDEFINED 0x0000
#define AI_NODE_OPTIONS   0x0001
// Each kind has a bit of its own, so kinds can be or-ed into the mask the two iterators take:
// cameras and lights together are 0x0002 | 0x0004 = 0x0006. A new kind needs an unused bit, not
// the next number.
#define AI_NODE_CAMERA    0x0002
#define AI_NODE_LIGHT     0x0004
#define AI_NODE_SHAPE     0x0008
#define AI_NODE_SHADER    0x0010
#define AI_NODE_OVERRIDE  0x0020
#define AI_NODE_DRIVER    0x0040
#define AI_NODE_FILTER    0x0080
#define AI_NODE_COLOR_MANAGER 0x0800
#define AI_NODE_OPERATOR  0x1000
#define AI_NODE_IMAGER    0x2000
// Sets all sixteen low bits, so it matches every kind above; a new kind beyond 0x8000 would fall
// outside it.
#define AI_NODE_ALL       0xFFFF

// Value types.
#define AI_TYPE_BYTE     0x00
// Unlike the node kinds, the value types are consecutive numbers and must be compared, never
// or-ed: INT | UINT would be 0x01 | 0x02 = 0x03, which is BOOLEAN.
#define AI_TYPE_INT      0x01
#define AI_TYPE_UINT     0x02
#define AI_TYPE_BOOLEAN  0x03
#define AI_TYPE_FLOAT    0x04
#define AI_TYPE_RGB      0x05
#define AI_TYPE_RGBA     0x06
#define AI_TYPE_VECTOR   0x07
#define AI_TYPE_VECTOR2  0x08
#define AI_TYPE_STRING   0x09
#define AI_TYPE_POINTER  0x0A
#define AI_TYPE_NODE     0x0B
// Says that a value is an array but not what it holds; the element type is kept apart, as in the
// type argument of AiArrayAllocate.
#define AI_TYPE_ARRAY    0x0C
#define AI_TYPE_MATRIX   0x0D
#define AI_TYPE_ENUM     0x0E
#define AI_TYPE_CLOSURE  0x0F
#define AI_TYPE_UNDEFINED 0xFF
// Same value as AI_TYPE_UNDEFINED, so the two cannot be told apart and cannot both be case labels
// of one switch. 0xFF still fits the uint8_t in which type codes are passed.
#define AI_TYPE_NONE     0xFF

// Parameter declarations; the offset argument is kept for source compatibility (-1: none).
AI_API void AiNodeParamByte(AtList* params, int offset, const char* name, uint8_t def);
AI_API void AiNodeParamInt(AtList* params, int offset, const char* name, int def);
AI_API void AiNodeParamUInt(AtList* params, int offset, const char* name, unsigned def);
AI_API void AiNodeParamBool(AtList* params, int offset, const char* name, bool def);
AI_API void AiNodeParamFlt(AtList* params, int offset, const char* name, float def);
AI_API void AiNodeParamRGB(AtList* params, int offset, const char* name, float r, float g, float b);
AI_API void AiNodeParamRGBA(AtList* params, int offset, const char* name, float r, float g, float b, float a);
AI_API void AiNodeParamVec(AtList* params, int offset, const char* name, float x, float y, float z);
AI_API void AiNodeParamVec2(AtList* params, int offset, const char* name, float x, float y);
AI_API void AiNodeParamStr(AtList* params, int offset, const char* name, const char* def);
AI_API void AiNodeParamPtr(AtList* params, int offset, const char* name, void* def);
AI_API void AiNodeParamNode(AtList* params, int offset, const char* name, AtNode* def);
AI_API void AiNodeParamMtx(AtList* params, int offset, const char* name, const AtMatrix& def);
// No count comes with enum_texts, so the table has to mark its own end, by convention with a null
// pointer after the last text.
AI_API void AiNodeParamEnum(AtList* params, int offset, const char* name, int def, const char** enum_texts);
// Declares an array parameter; the default array is owned by the declaration.
AI_API void AiNodeParamArray(AtList* params, int offset, const char* name, AtArray* def);

// Metadata on a node entry (param null) or on one of its parameters.
AI_API void AiMetaDataSetBool(AtNodeEntry* entry, const AtString param, const AtString name, bool value);
// The param argument selects the target: a null AtString puts the value on the entry itself, a
// parameter name puts it on that parameter. The getters have to be asked with the same pair of
// names.
AI_API void AiMetaDataSetInt(AtNodeEntry* entry, const AtString param, const AtString name, int value);
AI_API void AiMetaDataSetFlt(AtNodeEntry* entry, const AtString param, const AtString name, float value);
AI_API void AiMetaDataSetStr(AtNodeEntry* entry, const AtString param, const AtString name, const AtString value);
// The answer says whether a value was found and the value itself comes back through the pointer,
// so a stored false or 0 can be told from missing metadata. Test the answer before using *value.
AI_API bool AiMetaDataGetBool(const AtNodeEntry* entry, const AtString param, const AtString name, bool* value);
AI_API bool AiMetaDataGetInt(const AtNodeEntry* entry, const AtString param, const AtString name, int* value);
AI_API bool AiMetaDataGetFlt(const AtNodeEntry* entry, const AtString param, const AtString name, float* value);
AI_API bool AiMetaDataGetStr(const AtNodeEntry* entry, const AtString param, const AtString name, AtString* value);

// Node entries.
AI_API const AtNodeEntry* AiNodeEntryLookUp(const AtString name);
AI_API AtString AiNodeEntryGetNameAtString(const AtNodeEntry* entry);
AI_API const char* AiNodeEntryGetName(const AtNodeEntry* entry);
AI_API int AiNodeEntryGetType(const AtNodeEntry* entry);
AI_API const char* AiNodeEntryGetTypeName(const AtNodeEntry* entry);
AI_API int AiNodeEntryGetOutputType(const AtNodeEntry* entry);
AI_API const char* AiNodeEntryGetFilename(const AtNodeEntry* entry);
AI_API int AiNodeEntryGetCount(const AtNodeEntry* entry);
AI_API int AiNodeEntryGetNumParams(const AtNodeEntry* entry);
// Walks the parameters by position, from 0 to AiNodeEntryGetNumParams - 1; use the lookup below
// when the name is known.
AI_API const AtParamEntry* AiNodeEntryGetParameter(const AtNodeEntry* entry, int index);
AI_API const AtParamEntry* AiNodeEntryLookUpParameter(const AtNodeEntry* entry, const AtString name);
// The mask is an or of AI_NODE_ bits. Loop while the iterator is not finished, take the next entry
// each time, and hand the iterator to its destroy function at the end, also when leaving the loop
// early.
AI_API AtNodeEntryIterator* AiUniverseGetNodeEntryIterator(unsigned mask);
AI_API bool AiNodeEntryIteratorFinished(const AtNodeEntryIterator* iterator);
AI_API const AtNodeEntry* AiNodeEntryIteratorGetNext(AtNodeEntryIterator* iterator);
AI_API void AiNodeEntryIteratorDestroy(AtNodeEntryIterator* iterator);

// Parameter entries.
AI_API AtString AiParamGetName(const AtParamEntry* param);
AI_API uint8_t AiParamGetType(const AtParamEntry* param);
AI_API uint8_t AiParamGetSubType(const AtParamEntry* param);
// Takes a bare type code instead of an entry, so it can also name a parameter's subtype or the
// type of an array.
AI_API const char* AiParamGetTypeName(uint8_t type);
AI_API const char** AiParamGetEnum(const AtParamEntry* param);
// Default as text ("" for arrays, pointers and nodes).
AI_API const char* AiParamGetDefaultText(const AtParamEntry* param, char* buffer, size_t size);

// Universes. A null universe is the default one made by AiBegin.
AI_API void AiBegin();
AI_API void AiEnd();
// Makes a universe apart from the default one. Its pointer must be passed on explicitly to the
// calls below, since null would send them to the default universe, and it is given back with
// AiUniverseDestroy.
AI_API AtUniverse* AiUniverse();
AI_API void AiUniverseDestroy(AtUniverse* universe);
AI_API AtNode* AiUniverseGetOptions(const AtUniverse* universe);
AI_API AtNode* AiUniverseGetCamera(const AtUniverse* universe);
AI_API AtRenderSession* AiUniverseGetRenderSession(const AtUniverse* universe);
// Used like the node entry iterator above: test for the end, take the next node, destroy the
// iterator when done.
AI_API AtNodeIterator* AiUniverseGetNodeIterator(const AtUniverse* universe, unsigned mask);
AI_API bool AiNodeIteratorFinished(const AtNodeIterator* iterator);
AI_API AtNode* AiNodeIteratorGetNext(AtNodeIterator* iterator);
AI_API void AiNodeIteratorDestroy(AtNodeIterator* iterator);

// Nodes.
AI_API AtNode* AiNode(AtUniverse* universe, const AtString type, const AtString name, const AtNode* parent = nullptr);
AI_API bool AiNodeDestroy(AtNode* node);
AI_API AtNode* AiNodeLookUpByName(const AtUniverse* universe, const AtString name, const AtNode* parent = nullptr);
AI_API const AtNodeEntry* AiNodeGetNodeEntry(const AtNode* node);
AI_API const char* AiNodeGetName(const AtNode* node);
AI_API bool AiNodeSetName(AtNode* node, const AtString name);
AI_API AtUniverse* AiNodeGetUniverse(const AtNode* node);
AI_API bool AiNodeIs(const AtNode* node, const AtString type);
// An untyped pointer the node's own code hangs on the node. The reader must cast it to exactly the
// type that was stored, and must expect null on a node where nothing has been set yet.
AI_API void* AiNodeGetLocalData(const AtNode* node);
AI_API void AiNodeSetLocalData(AtNode* node, void* data);
// Where local data belongs to one node, this pointer goes with the plug-in hooks, whose
// PluginInitialize hands out a void* and whose PluginCleanup gets it back. Treat it as shared
// between nodes.
AI_API void* AiNodeGetPluginData(const AtNode* node);
AI_API const AtParamEntry* AiNodeLookUpParameter(const AtNode* node, const AtString name);
// Links the output of src into the input parameter of target.
AI_API bool AiNodeLink(AtNode* src, const char* input, AtNode* target);
// Inputs are named by plain text here, so a literal can be passed directly, unlike in the value
// functions below.
AI_API bool AiNodeUnlink(AtNode* node, const char* input);
AI_API bool AiNodeIsLinked(const AtNode* node, const char* input);
AI_API AtNode* AiNodeGetLink(const AtNode* node, const char* input);

// Parameter values. Reading an undeclared parameter answers 0, false, empty or null.
AI_API uint8_t AiNodeGetByte(const AtNode* node, const AtString name);
// AtString's constructor is explicit, so a literal must be wrapped as AtString("name"). An answer
// of 0 may be a stored 0 or an undeclared parameter; AiNodeLookUpParameter tells which. For names
// read often, keep one AtString instead of building it for every call.
AI_API int AiNodeGetInt(const AtNode* node, const AtString name);
AI_API unsigned AiNodeGetUInt(const AtNode* node, const AtString name);
AI_API bool AiNodeGetBool(const AtNode* node, const AtString name);
AI_API float AiNodeGetFlt(const AtNode* node, const AtString name);
AI_API AtRGB AiNodeGetRGB(const AtNode* node, const AtString name);
AI_API AtRGBA AiNodeGetRGBA(const AtNode* node, const AtString name);
AI_API AtVector AiNodeGetVec(const AtNode* node, const AtString name);
AI_API AtVector2 AiNodeGetVec2(const AtNode* node, const AtString name);
// c_str() of the result is never null, so an empty or undeclared string can be compared without a
// check.
AI_API AtString AiNodeGetStr(const AtNode* node, const AtString name);
AI_API void* AiNodeGetPtr(const AtNode* node, const AtString name);
AI_API AtMatrix AiNodeGetMatrix(const AtNode* node, const AtString name);
// Hands out the node's own array, not a copy: do not destroy it, and copy it before giving it to
// another node. Null when the parameter is undeclared.
AI_API AtArray* AiNodeGetArray(const AtNode* node, const AtString name);

// Setters answer nothing; an undeclared parameter is reported as a warning and ignored.
AI_API void AiNodeSetByte(AtNode* node, const AtString name, uint8_t value);
AI_API void AiNodeSetInt(AtNode* node, const AtString name, int value);
AI_API void AiNodeSetUInt(AtNode* node, const AtString name, unsigned value);
AI_API void AiNodeSetBool(AtNode* node, const AtString name, bool value);
AI_API void AiNodeSetFlt(AtNode* node, const AtString name, float value);
// Colours and vectors are set by component but read back as one value, so a colour c is written as
// c.r, c.g, c.b.
AI_API void AiNodeSetRGB(AtNode* node, const AtString name, float r, float g, float b);
AI_API void AiNodeSetRGBA(AtNode* node, const AtString name, float r, float g, float b, float a);
AI_API void AiNodeSetVec(AtNode* node, const AtString name, float x, float y, float z);
AI_API void AiNodeSetVec2(AtNode* node, const AtString name, float x, float y);
AI_API void AiNodeSetStr(AtNode* node, const AtString name, const AtString value);
AI_API void AiNodeSetPtr(AtNode* node, const AtString name, void* value);
AI_API void AiNodeSetMatrix(AtNode* node, const AtString name, const AtMatrix& value);
// The node takes ownership of the array.
AI_API void AiNodeSetArray(AtNode* node, const AtString name, AtArray* array);

// Arrays of nelements values with nkeys motion keys.
AI_API AtArray* AiArrayAllocate(uint32_t nelements, uint8_t nkeys, uint8_t type);
// Needed when one array is to serve two nodes: AiNodeSetArray takes ownership each time, and a
// shared pointer would end up with two owners.
AI_API AtArray* AiArrayCopy(const AtArray* array);
// For arrays the caller still owns. One that was given to a node or to a parameter declaration
// must not be destroyed here.
AI_API void AiArrayDestroy(AtArray* array);
AI_API bool AiArrayResize(AtArray* array, uint32_t nelements, uint8_t nkeys);
// Counts the values of one motion key. An array allocated with 3 elements and 2 keys answers 3
// here and 2 from AiArrayGetNumKeys, and holds 3 * 2 = 6 values.
AI_API uint32_t AiArrayGetNumElements(const AtArray* array);
AI_API uint8_t AiArrayGetNumKeys(const AtArray* array);
// Compare this code with the AI_TYPE_ constants to pick the matching typed accessor below.
AI_API uint8_t AiArrayGetType(const AtArray* array);
AI_API AtString AiArrayGetStr(const AtArray* array, uint32_t index);
// Array setters report through their answer whether the value was stored, while the node setters
// above answer nothing.
AI_API bool AiArraySetStr(AtArray* array, uint32_t index, const AtString value);
AI_API void* AiArrayGetPtr(const AtArray* array, uint32_t index);
AI_API bool AiArraySetPtr(AtArray* array, uint32_t index, void* value);
AI_API int AiArrayGetInt(const AtArray* array, uint32_t index);
AI_API bool AiArraySetInt(AtArray* array, uint32_t index, int value);
AI_API unsigned AiArrayGetUInt(const AtArray* array, uint32_t index);
AI_API bool AiArraySetUInt(AtArray* array, uint32_t index, unsigned value);
AI_API float AiArrayGetFlt(const AtArray* array, uint32_t index);
AI_API bool AiArraySetFlt(AtArray* array, uint32_t index, float value);
AI_API bool AiArrayGetBool(const AtArray* array, uint32_t index);
AI_API bool AiArraySetBool(AtArray* array, uint32_t index, bool value);
AI_API AtRGB AiArrayGetRGB(const AtArray* array, uint32_t index);
AI_API bool AiArraySetRGB(AtArray* array, uint32_t index, const AtRGB& value);
AI_API AtVector AiArrayGetVec(const AtArray* array, uint32_t index);
AI_API bool AiArraySetVec(AtArray* array, uint32_t index, const AtVector& value);
AI_API AtMatrix AiArrayGetMtx(const AtArray* array, uint32_t index);
AI_API bool AiArraySetMtx(AtArray* array, uint32_t index, const AtMatrix& value);
