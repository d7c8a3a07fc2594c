#include "PitchEngine.h"
namespace lum { PitchEngine::PitchEngine() noexcept = default; }
