// textengine.cpp: anchors the text engine library; the operations live in the
// files named after the records they serve.
#include "textengine/textengine.h"
