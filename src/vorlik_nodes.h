#pragma once
// Registration functions of the four node types, in loader order.
#include <ai.h>

void registerVorlikCamera(AtNodeLib* node);
void registerVorlikFilter(AtNodeLib* node);
void registerVorlikImager(AtNodeLib* node);
void registerVorlikOperator(AtNodeLib* node);

// Fills the node library record's version field with the host API version text.
void write_version(AtNodeLib* node);
