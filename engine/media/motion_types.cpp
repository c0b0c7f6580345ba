/*
 * Asks each animation, tween and skeleton class for its static type; the results are discarded
 * because the calls matter for their registering effect.
 */
#include "engine/media/motion_types.h"

#include "engine/media/animator.h"
#include "engine/media/skeleton.h"
#include "engine/media/tween.h"

namespace engine {

void RegisterMotionTypes() {
    (void)AnimatorController::StaticType();
    (void)Animator::StaticType();
    (void)Tween::StaticType();
    (void)SkeletalAnimation::StaticType();
    (void)SkeletonData::StaticType();
    (void)TrackEntry::StaticType();
    (void)AnimationState::StaticType();
    (void)SkeletonAnimation::StaticType();
}

}  // namespace engine
