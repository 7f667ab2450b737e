#include "engine/model/clips/ClipOwner.h"

#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"

#include <algorithm>

namespace quorvalen::engine
{

ClipOwner::ClipOwner() = default;

ClipOwner::~ClipOwner()
{
    // Owners drop the list in their own destructors, while the hooks still work.
    jassert (clipList == nullptr);
}

const juce::Array<Clip*>& ClipOwner::getClips() const
{
    static const juce::Array<Clip*> none;
    return clipList != nullptr ? clipList->getObjects() : none;
}

void ClipOwner::initialiseClipOwner (Edit& edit, juce::ValueTree clipParentState)
{
    jassert (clipList == nullptr);
    sortClipOwnerChildren (clipParentState, &edit.getUndoManager());
    clipList = std::make_unique<ClipList> (*this, edit, clipParentState);
}

void ClipOwner::destroyClipList()
{
    clipList.reset();
}

//==============================================================================
namespace
{
    int rankOf (const juce::ValueTree& v)
    {
        const auto t = v.getType();

        if (t == IDs::AUTOMATIONTRACK)      return 0;
        if (Clip::isClipState (t))          return 1;
        if (t == IDs::PLUGIN)               return 2;
        if (t == IDs::OUTPUTDEVICES)        return 3;
        if (t == IDs::LFOS)                 return 4;
        return -1;
    }
}

int compareClipOwnerChildren (const juce::ValueTree& a, const juce::ValueTree& b)
{
    const int ra = rankOf (a), rb = rankOf (b);

    if (ra != rb)
        return ra - rb;

    if (ra == 1)
    {
        const double sa = a.getProperty (IDs::start), sb = b.getProperty (IDs::start);
        return sa < sb ? -1 : (sa > sb ? 1 : 0);
    }

    return 0;
}

void sortClipOwnerChildren (juce::ValueTree& ownerState, juce::UndoManager* um)
{
    std::vector<juce::ValueTree> sorted;
    sorted.reserve ((size_t) ownerState.getNumChildren());

    for (const auto& c : ownerState)
        sorted.push_back (c);

    std::stable_sort (sorted.begin(), sorted.end(),
                      [] (const juce::ValueTree& a, const juce::ValueTree& b) { return compareClipOwnerChildren (a, b) < 0; });

    for (int i = 0; i < (int) sorted.size(); ++i)
    {
        const int current = ownerState.indexOf (sorted[(size_t) i]);

        if (current != i)
            ownerState.moveChild (current, i, um);
    }
}

//==============================================================================
/** Waits for the edit to finish loading, then runs the list's one-off work. */
struct ClipOwner::ClipList::LoadFinishedCallback : private juce::Timer
{
    explicit LoadFinishedCallback (ClipList& l) : list (l)   { startTimer (10); }

    void timerCallback() override
    {
        if (list.edit.isLoading())
            return;

        stopTimer();
        list.editFinishedLoading();   // deletes this object: touch nothing after
    }

    ClipList& list;
};

ClipOwner::ClipList::ClipList (ClipOwner& o, Edit& e, const juce::ValueTree& ownerState)
    : ValueTreeObjectList<Clip> (ownerState), edit (e), owner (o)
{
    rebuildObjects();
    loadFinishedCallback = std::make_unique<LoadFinishedCallback> (*this);
}

ClipOwner::ClipList::~ClipList()
{
    for (auto* c : objects)
    {
        c->flushStateToValueTree();
        c->setParent (nullptr);
    }

    freeObjects();
    loadFinishedCallback.reset();
    cancelPendingUpdate();
}

bool ClipOwner::ClipList::acceptsChild (const juce::ValueTree& v) const
{
    return Clip::isClipState (v.getType());
}

Clip* ClipOwner::ClipList::createNewObject (const juce::ValueTree& v)
{
    if (auto clip = createClipForState (v, owner))
    {
        owner.onClipCreated (*clip);
        clip->incReferenceCount();
        return clip.get();
    }

    return nullptr;
}

void ClipOwner::ClipList::deleteObject (Clip* c)
{
    c->decReferenceCount();
}

void ClipOwner::ClipList::newObjectAdded (Clip* c)
{
    if (c->getParent() == nullptr)
        c->updateParent();

    if (c->type != TrackItem::Type::noType)
    {
        owner.onClipAddedOrRemoved();

        if (! edit.isLoading())
            triggerAsyncUpdate();
    }

    edit.engine.getEngineBehaviour().newClipAdded (*c, false);
}

void ClipOwner::ClipList::objectRemoved (Clip* c)
{
    if (c->type == TrackItem::Type::noType)
        return;

    owner.onClipAddedOrRemoved();

    if (! edit.isLoading())
        triggerAsyncUpdate();
}

void ClipOwner::ClipList::objectOrderChanged()
{
    owner.onClipOrderChanged();

    if (! edit.isLoading())
        triggerAsyncUpdate();
}

void ClipOwner::ClipList::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if ((property == IDs::start || property == IDs::length) && Clip::isClipState (tree.getType()))
    {
        triggerAsyncUpdate();
        owner.onClipPositionChanged();
    }
}

void ClipOwner::ClipList::handleAsyncUpdate()
{
    sortClipOwnerChildren (parent, &edit.getUndoManager());
}

void ClipOwner::ClipList::editFinishedLoading()
{
    loadFinishedCallback.reset();

    // Overlaps are only known once every clip of the edit exists.
    for (auto* c : objects)
        if (auto* audioClip = dynamic_cast<AudioClipBase*> (c))
            audioClip->updateAutoCrossfadesAsync (false);

    owner.onClipPositionChanged();
}

} // namespace quorvalen::engine
