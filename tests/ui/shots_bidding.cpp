#include "Shots.h"

namespace kav::shots {

bool ShotsBidding(const ShotEnv& env) {
    Q_UNUSED(env);
    return true;
}

}  // namespace kav::shots
