#include "PitchMath.h"
