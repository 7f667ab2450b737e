#pragma once

#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/Selectable.h"

#include <initializer_list>
#include <utility>

namespace quorvalen::engine::test
{

/** A headless edit with one audio track onto which tests drop AUDIOCLIP nodes. */
struct AudioTrackClipFixture
{
    using Properties = std::initializer_list<std::pair<juce::Identifier, juce::var>>;

    ScopedTempFolder temp;
    std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
    std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
    AudioTrack* track = nullptr;

    AudioTrackClipFixture()
    {
        REQUIRE (edit != nullptr);
        track = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
        REQUIRE (track != nullptr);
    }

    static juce::ValueTree makeClipState (double start, double length, Properties properties = {})
    {
        juce::ValueTree v (IDs::AUDIOCLIP);
        v.setProperty (IDs::start, start, nullptr);
        v.setProperty (IDs::length, length, nullptr);

        for (auto& [id, value] : properties)
            v.setProperty (id, value, nullptr);

        return v;
    }

    /** Appends an AUDIOCLIP node to the track and returns the clip made for it. */
    AudioClipBase& addClip (double start, double length, Properties properties = {})
    {
        auto v = makeClipState (start, length, properties);
        track->state.appendChild (v, nullptr);
        return clipFor (*track, v);
    }

    static AudioClipBase& clipFor (ClipOwner& owner, const juce::ValueTree& v)
    {
        for (auto* c : owner.getClips())
            if (c->state == v)
                if (auto* a = dynamic_cast<AudioClipBase*> (c))
                    return *a;

        FAIL ("no audio clip for the node");
        throw std::runtime_error ("unreachable");
    }

    juce::UndoManager& undoManager()    { return edit->getUndoManager(); }
};

/** Counts the change notifications a selectable sends to its listeners. */
struct ChangeCounter : Selectable::Listener
{
    using Selectable::Listener::Listener;
    void selectableObjectChanged (Selectable*) override   { ++changes; }
    int changes = 0;
};

} // namespace quorvalen::engine::test
