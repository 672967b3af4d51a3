#include <gtest/gtest.h>
#include "arcball.cpp"
