/*
 * Reads animation lists from JSON and plays them by clock on numbered tracks. A SkeletonAnimation
 * passes frame time to its SkeletonPlayer, which scales it and hands it to AnimationState::Update.
 * Track changes go through Retire and Begin, which queue events without calling handlers; the
 * public calls that change tracks then finish with Drain, which delivers them. Each entry's
 * started, disposed and completion marks record which events it has already raised, so none is
 * raised twice for the same step.
 */
#include "engine/media/skeleton.h"

#include <cmath>
#include <stdexcept>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "engine/engine.h"

namespace engine {

ENGINE_DEFINE_TYPE(SkeletalAnimation, "SkeletalAnimation", [](TypeBuilder<SkeletalAnimation>& t) {
    t.Property<std::string>("name", [](const SkeletalAnimation& a) { return a.name(); });
    t.Field("duration", &SkeletalAnimation::duration);
})

ENGINE_DEFINE_TYPE(SkeletonData, "SkeletonData", [](TypeBuilder<SkeletonData>& t) {
    t.Property<std::vector<std::string>>("animationNames", &SkeletonData::animationNames);
})

ENGINE_DEFINE_TYPE(TrackEntry, "TrackEntry", [](TypeBuilder<TrackEntry>& t) {
    t.Property<Handle<Object>>("animation", [](const TrackEntry& e) { return Handle<Object>(e.animation()); });
    t.Property<std::string>("animationName", &TrackEntry::animationName);
    t.Property<int32_t>("trackIndex", &TrackEntry::trackIndex);
    t.Property<float>("trackTime", &TrackEntry::trackTime);
    t.Field("loop", &TrackEntry::loop).Field("delay", &TrackEntry::delay).Field("timeScale", &TrackEntry::timeScale);
    t.Method("IsComplete", &TrackEntry::IsComplete);
})

ENGINE_DEFINE_TYPE(AnimationState, "AnimationState", [](TypeBuilder<AnimationState>& t) {
    t.Field("timeScale", &AnimationState::timeScale);
    t.Method("SetAnimation", [](AnimationState& s, int32_t track, std::string name, bool loop) {
        return s.SetAnimation(track, name, loop);
    });
    t.Method("AddAnimation", [](AnimationState& s, int32_t track, std::string name, bool loop, float delay) {
        return s.AddAnimation(track, name, loop, delay);
    });
    t.Method("ClearTrack", &AnimationState::ClearTrack);
    t.Method("ClearTracks", &AnimationState::ClearTracks);
    t.Method("GetCurrent", &AnimationState::GetCurrent);
})

ENGINE_DEFINE_TYPE(SkeletonAnimation, "SkeletonAnimation", [](TypeBuilder<SkeletonAnimation>& t) {
    t.Property<Handle<SkeletonData>>("skeletonDataAsset", [](const SkeletonAnimation& s) { return s.player.skeletonData; },
                                     [](SkeletonAnimation& s, Handle<SkeletonData> v) { s.player.skeletonData = v; });
    t.Property<std::string>("AnimationName", [](const SkeletonAnimation& s) { return s.player.startingAnimation; },
                            [](SkeletonAnimation& s, std::string v) { s.player.startingAnimation = std::move(v); });
    t.Property<bool>("loop", [](const SkeletonAnimation& s) { return s.player.startingLoop; },
                     [](SkeletonAnimation& s, bool v) { s.player.startingLoop = v; });
    t.Property<float>("timeScale", [](const SkeletonAnimation& s) { return s.player.timeScale; },
                      [](SkeletonAnimation& s, float v) { s.player.timeScale = v; });
    // The cast is needed because state() makes the animation state on first use.
    t.Property<Handle<Object>>("AnimationState", [](const SkeletonAnimation& s) {
        return Handle<Object>(const_cast<SkeletonAnimation&>(s).state());
    });
})

std::shared_ptr<SkeletonData> SkeletonData::FromJson(std::string_view json, std::string* error) {
    auto fail = [&](const std::string& why) -> std::shared_ptr<SkeletonData> {
        if (error) *error = why;
        return nullptr;
    };
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError()) return fail(std::string("not JSON: ") + rapidjson::GetParseError_En(doc.GetParseError()));
    if (!doc.IsObject()) return fail("not a JSON object");
    auto data = std::make_shared<SkeletonData>();
    const rapidjson::Value& root = doc;
    auto it = root.FindMember("animations");
    // A missing list is valid and gives data without animations.
    if (it == root.MemberEnd()) return data;
    if (!it->value.IsArray()) return fail("\"animations\" must be a list");
    for (auto& a : it->value.GetArray()) {
        if (!a.IsObject() || !a.HasMember("name") || !a["name"].IsString())
            return fail("an animation needs a text \"name\"");
        std::string name = a["name"].GetString();
        // Stays zero when the JSON gives no duration, and zero passes the check below.
        float duration = 0;
        if (a.HasMember("duration")) {
            if (!a["duration"].IsNumber()) return fail("animation " + name + ": \"duration\" must be a number");
            duration = a["duration"].GetFloat();
        }
        if (!std::isfinite(duration) || duration < 0) return fail("animation " + name + " has a bad duration");
        // Lookup by name returns the first match, so a second animation of the same name could
        // never be reached.
        if (data->FindAnimation(name)) return fail("animation " + name + " is given twice");
        data->AddAnimation(std::move(name), duration);
    }
    return data;
}

SkeletalAnimation* SkeletonData::FindAnimation(std::string_view name) const {
    for (auto& a : animations_)
        if (a->name() == name) return a.get();
    return nullptr;
}

void SkeletonData::AddAnimation(std::string name, float duration) {
    animations_.push_back(std::make_shared<SkeletalAnimation>(std::move(name), duration));
}

std::vector<std::string> SkeletonData::animationNames() const {
    std::vector<std::string> out;
    for (auto& a : animations_) out.push_back(a->name());
    return out;
}

// Tokens count upwards, so the map's order is the order in which handlers were added.
int AnimationStateEvent::Add(Handler handler) {
    int token = next_++;
    handlers_[token] = std::move(handler);
    return token;
}

void AnimationStateEvent::Remove(int token) { handlers_.erase(token); }

// Walks a snapshot of the tokens and looks each one up again, because a handler may add to or
// erase from the map while it runs.
void AnimationStateEvent::Invoke(TrackEntry& entry) {
    std::vector<int> tokens;
    for (auto& [token, h] : handlers_) tokens.push_back(token);
    for (int token : tokens) {
        auto it = handlers_.find(token);
        if (it == handlers_.end()) continue;
        Handler h = it->second;  // the handler may remove itself
        if (h) h(entry);
    }
}

// Throws before any track is touched, so a failed SetAnimation or AddAnimation leaves what was
// playing as it was.
std::shared_ptr<TrackEntry> AnimationState::Make(int track, std::string_view animationName, bool loop) {
    if (track < 0) throw std::invalid_argument("track " + std::to_string(track) + " is negative");
    SkeletonData* data = data_.get();
    SkeletalAnimation* animation = data ? data->FindAnimation(animationName) : nullptr;
    if (!animation) throw std::invalid_argument("animation not found: " + std::string(animationName));
    auto entry = std::make_shared<TrackEntry>();
    entry->animation_ = Handle<SkeletalAnimation>(animation);
    entry->track_ = track;
    entry->loop = loop;
    return entry;
}

// The pending item shares ownership, so an entry already dropped from its track still exists when
// its last events are delivered.
void AnimationState::Queue(AnimationStateEvent& event, const std::shared_ptr<TrackEntry>& entry) {
    pending_.push_back({&event, entry});
}

void AnimationState::Drain() {
    if (draining_) return;  // the outer delivery takes what this call queued
    draining_ = true;
    // Keeps this state alive while handlers run: one of them may drop the last owner.
    for (size_t i = 0; i < pending_.size(); ++i) {
        // Copied because a handler may call the state again, and the events that call queues can
        // reallocate the vector. The index loop reaches those new events too.
        Pending p = pending_[i];
        try {
            p.event->Invoke(*p.entry);
        } catch (...) {
            // The remaining events are dropped. The flag has to be reset as well, or every later
            // Drain would return at once and deliver nothing.
            pending_.clear();
            draining_ = false;
            throw;
        }
    }
    pending_.clear();
    draining_ = false;
}

// The disposed mark makes a second call for the same entry do nothing.
void AnimationState::Retire(const std::shared_ptr<TrackEntry>& entry) {
    if (!entry || entry->disposed_) return;
    entry->disposed_ = true;
    if (entry->started_) {
        Queue(Interrupt, entry);
        Queue(End, entry);
    }
    Queue(Dispose, entry);
}

// With no delay the entry starts at once. Otherwise it sits on the track as current but not
// started, and Update calls here again when the wait is over.
void AnimationState::Begin(Track& track) {
    TrackEntry& e = *track.current;
    if (e.started_ || e.waited_ < e.delay) return;
    e.started_ = true;
    Queue(Start, track.current);
}

// Retires the old entries before beginning the new one, so listeners hear interrupt, end and
// dispose for the old entry before start for the next.
void AnimationState::Replace(Track& track, std::shared_ptr<TrackEntry> next) {
    Retire(track.current);
    for (auto& q : track.queue) Retire(q);
    track.queue.clear();
    track.current = std::move(next);
    Begin(track);
}

TrackEntry* AnimationState::SetAnimation(int track, std::string_view animationName, bool loop) {
    auto entry = Make(track, animationName, loop);
    // The track takes ownership; the caller gets a plain pointer that does not keep the entry
    // alive.
    TrackEntry* raw = entry.get();
    Replace(tracks_[track], std::move(entry));
    Drain();
    return raw;
}

TrackEntry* AnimationState::AddAnimation(int track, std::string_view animationName, bool loop, float delay) {
    auto entry = Make(track, animationName, loop);
    // A negative, infinite or NaN delay counts as none.
    entry->delay = std::isfinite(delay) && delay > 0 ? delay : 0;
    TrackEntry* raw = entry.get();
    Track& t = tracks_[track];
    // On an empty track the entry becomes current straight away and Update counts its delay;
    // otherwise it waits in the queue for the current one to complete.
    if (!t.current) {
        t.current = std::move(entry);
        Begin(t);
    } else {
        t.queue.push_back(std::move(entry));
    }
    Drain();
    return raw;
}

void AnimationState::ClearTrack(int track) {
    auto it = tracks_.find(track);
    if (it == tracks_.end()) return;
    // Taken out of the map before any event is delivered, so a handler sees the track as empty and
    // may set a new animation on it.
    Track t = std::move(it->second);
    tracks_.erase(it);
    Retire(t.current);
    for (auto& q : t.queue) Retire(q);
    Drain();
}

void AnimationState::ClearTracks() {
    auto tracks = std::move(tracks_);
    tracks_.clear();
    for (auto& [index, t] : tracks) {
        Retire(t.current);
        for (auto& q : t.queue) Retire(q);
    }
    Drain();
}

TrackEntry* AnimationState::GetCurrent(int track) const {
    auto it = tracks_.find(track);
    return it == tracks_.end() || !it->second.current ? nullptr : it->second.current.get();
}

void AnimationState::Update(float dt) {
    // The negated test catches NaN as well as negative steps.
    if (!(dt > 0)) dt = 0;
    dt *= timeScale;
    std::vector<int> indices;
    for (auto& [index, t] : tracks_) indices.push_back(index);
    for (int index : indices) {
        auto it = tracks_.find(index);
        if (it == tracks_.end() || !it->second.current) continue;
        Track& track = it->second;
        auto entry = track.current;
        float step = dt * entry->timeScale;
        if (!entry->started_) {
            entry->waited_ += step;
            if (entry->waited_ < entry->delay) continue;
            // The time beyond the delay goes into playing: with a delay of 0.5, 0.4 already waited
            // and a step of 0.2, the entry starts 0.1 s in.
            step = entry->waited_ - entry->delay;
            Begin(track);
        }
        float before = entry->time_;
        entry->time_ += step;
        float duration = entry->animation() ? entry->animation()->duration : 0;
        // One complete per end reached: every loop, or once for an entry that does not loop.
        if (duration > 0) {
            // With a duration of 1.5 and 3.2 s played, two ends are reached; if one was already
            // counted, one more event is queued.
            auto reached = static_cast<int64_t>(std::floor(entry->time_ / duration));
            if (!entry->loop) reached = std::min<int64_t>(reached, 1);
            // At most 1000 events are queued per update, so a huge step over a tiny duration
            // cannot flood the queue. The count below still jumps to the full number.
            for (int64_t i = entry->completions_; i < reached && i < entry->completions_ + 1000; ++i)
                Queue(Complete, entry);
            if (reached > entry->completions_) entry->completions_ = static_cast<int>(reached);
        } else if (entry->loop || entry->completions_ == 0) {
            // Without a length there is no end to measure, so a looping entry completes once per
            // update and any other just once.
            ++entry->completions_;
            Queue(Complete, entry);
        }
        (void)before;
        // The next queued entry begins its delay after this one first reaches its end.
        if (!track.queue.empty() && entry->completions_ > 0) {
            auto& next = track.queue.front();
            // Time since the first end, as the clock is not wrapped by loops: 1.3 s into a 1 s
            // animation gives 0.3 s waited, too little for a delay of 0.5.
            float over = duration > 0 ? entry->time_ - duration : entry->time_;
            next->waited_ = std::max(0.0f, over);
            if (next->waited_ >= next->delay) {
                // Holds the entry itself, since the reference above dies with the erase.
                auto n = next;
                track.queue.erase(track.queue.begin());
                Retire(entry);
                track.current = n;
                Begin(track);
                // The surplus wait becomes played time: 0.7 waited against a delay of 0.5 starts
                // it at 0.2 s. Its own end is looked at in the next update.
                n->time_ = n->waited_ - n->delay;
            }
        }
    }
    // Delivered after the loop because handlers may clear or replace the tracks it refers to.
    Drain();
}

AnimationState* SkeletonPlayer::state() {
    if (!state_) state_ = std::make_shared<AnimationState>(skeletonData.get());
    // The state plays whatever data the component holds now.
    if (state_->data() != skeletonData.get()) state_->SetData(skeletonData.get());
    // A change of data affects later lookups by name; entries already on the tracks are left
    // alone.
    return state_.get();
}

// Without a name or data nothing is played, though the state is still made. A name that the data
// lacks throws std::invalid_argument from here.
void SkeletonPlayer::Awake() {
    AnimationState* s = state();
    if (!startingAnimation.empty() && skeletonData) s->SetAnimation(0, startingAnimation, startingLoop);
}

void SkeletonPlayer::Update(float dt) {
    // No time passes until something has asked for the state. The scales multiply: 0.1 s with 2
    // here, 0.5 on the state and 3 on the entry moves it 0.3 s.
    if (state_) state_->Update(dt * timeScale);
}

void SkeletonAnimation::Update() { player.Update(GetTime().deltaTime()); }

}  // namespace engine
