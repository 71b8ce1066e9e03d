#include "Shots.h"

namespace kav::shots {

bool ShotsRecords(const ShotEnv& env) {
    Q_UNUSED(env);
    return true;
}

}  // namespace kav::shots
