#include "textengine/diff/match.h"

#include <gtest/gtest.h>
