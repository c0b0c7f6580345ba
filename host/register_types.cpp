/*
 * Asks each component class for its static type and drops the result, because the registration
 * comes from the call itself, while the UI, motion, physics and view groups bring in their own
 * types.
 */
#include "host/register_types.h"

#include "engine/media/audio_source.h"
#include "engine/media/renderer.h"
#include "engine/media/motion_types.h"
#include "engine/physics/physics.h"
#include "engine/ui/register_types.h"
#include "host/main.h"
#include "host/test_log.h"
#include "host/update_game.h"
#include "scriptutil/timer_manager.h"
#include "view/register_types.h"

namespace host {

// A type the scene or content names needs its line here, or its group's.
void RegisterTypes() {
    engine::ui::RegisterTypes();
    (void)engine::AudioSource::StaticType();
    (void)engine::SpriteRenderer::StaticType();
    (void)engine::ParticleSystem::StaticType();
    (void)engine::ParticleSystemRenderer::StaticType();
    engine::RegisterMotionTypes();
    engine::RegisterPhysicsTypes();
    (void)Main::StaticType();
    (void)UpdateGame::StaticType();
    (void)TestLog::StaticType();
    (void)scriptutil::TimerManager::StaticType();
    view::RegisterTypes();
}

}  // namespace host
