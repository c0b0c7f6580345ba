#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/media/audio_source.h"
#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

constexpr float kDt = 0.125f;

// A mono 16-bit PCM WAV file of the given samples at 1000 Hz.
std::vector<uint8_t> Wav(uint32_t samples) {
    std::vector<uint8_t> out;
    auto text = [&](const char* s) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(s[i]));
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    text("RIFF");
    u32(36 + samples * 2);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(1000);
    u32(2000);
    u16(2);
    u16(16);
    text("data");
    u32(samples * 2);
    out.resize(out.size() + samples * 2);
    return out;
}

class AudioTest : public testsupport::EngineFixture {
protected:
    AudioTest() {
        clip = AudioClip::FromWav(Wav(500));  // half a second
        source = SceneObject::Create("speaker")->AddComponent<AudioSource>();
        source->clip = clip.get();
    }
    std::unique_ptr<AudioClip> clip;
    AudioSource* source;
};

}  // namespace

TEST_F(AudioTest, ASoundPlaysForItsClipsLengthInGameTime) {
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->length(), 0.5f);
    EXPECT_FALSE(source->isPlaying());
    source->Play();
    EXPECT_TRUE(source->isPlaying());
    Step(3, kDt);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_EQ(source->time(), 0.375f);
    // A stopped clock holds the sound.
    engine->time().SetTimeScale(0);
    Step(2, kDt);
    EXPECT_EQ(source->time(), 0.375f);
    engine->time().SetTimeScale(1);
    Step(1, kDt);  // the fourth frame of play reaches the end
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(source->time(), 0);
}

TEST_F(AudioTest, StopLoopAndPlayOnAwake) {
    source->Play();
    Step(1, kDt);
    source->Stop();
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(source->time(), 0);
    Step(1, kDt);
    EXPECT_EQ(source->time(), 0);

    source->loop = true;
    source->Play();
    Step(5, kDt);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_EQ(source->time(), 0.125f);  // 0.625 s into a 0.5 s loop

    // No clip, or an empty one, plays nothing.
    source->clip = nullptr;
    source->loop = false;
    source->Play();
    EXPECT_FALSE(source->isPlaying());
    auto empty = AudioClip::FromWav(Wav(0));
    source->clip = empty.get();
    source->Play();
    EXPECT_FALSE(source->isPlaying());

    // A source that plays on awake starts when its object is made active.
    SceneObject* later = SceneObject::Create("later");
    later->SetActive(false);
    auto* waking = later->AddComponent<AudioSource>();
    waking->clip = clip.get();
    waking->playOnAwake = true;
    EXPECT_FALSE(waking->isPlaying());
    later->SetActive(true);
    EXPECT_TRUE(waking->isPlaying());
    // A clip freed while playing ends the sound at the next update.
    clip.reset();
    Step(1, kDt);
    EXPECT_FALSE(waking->isPlaying());
}
