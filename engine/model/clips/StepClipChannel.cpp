#include "engine/model/clips/StepClip.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/GrooveTemplate.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

StepClip::Channel::Channel (StepClip& c, const juce::ValueTree& v)
    : clip (c), state (v)
{
    auto* um = &clip.edit.getUndoManager();

    channel.referTo (state, IDs::channel, um, MidiChannel (1));
    note.referTo (state, IDs::note, um, 60);
    velocity.referTo (state, IDs::velocity, um, 96);
    groove.referTo (state, IDs::groove, um);
    name.referTo (state, IDs::name, um);
    grooveStrength.referTo (state, IDs::grooveStrength, um, 0.1f);
}

StepClip::Channel::~Channel()
{
    notifyListenersOfDeletion();
}

int StepClip::Channel::getIndex() const
{
    return state.getParent().indexOf (state);
}

juce::String StepClip::Channel::getDisplayName() const
{
    const auto n = name.get();
    return n.isNotEmpty() ? n : juce::String (getIndex() + 1);
}

bool StepClip::Channel::usesGrooveStrength() const
{
    const auto* gt = clip.edit.engine.getGrooveTemplateManager().getTemplateByName (groove.get());

    if (gt == nullptr || ! gt->parameterized)
        return false;

    for (auto shift : gt->latenesses)
        if (! (shift == 0.0f))     // a NaN shift counts as a shift
            return true;

    return false;
}

//==============================================================================
StepClip::ChannelList::ChannelList (StepClip& c, const juce::ValueTree& channelsState)
    : ValueTreeObjectList<Channel> (channelsState), clip (c)
{
    rebuildObjects();
}

StepClip::ChannelList::~ChannelList()
{
    freeObjects();
}

bool StepClip::ChannelList::acceptsChild (const juce::ValueTree& v) const
{
    return v.hasType (IDs::CHANNEL);
}

StepClip::Channel* StepClip::ChannelList::createNewObject (const juce::ValueTree& v)
{
    return new Channel (clip, v);
}

void StepClip::ChannelList::deleteObject (Channel* c)
{
    delete c;
}

} // namespace quorvalen::engine
