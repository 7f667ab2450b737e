#include "engine/model/edit/EditSnapshot.h"

#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

#include <mutex>

namespace quorvalen::engine
{

/** The process-wide register of live snapshots (it does not own them). */
class EditSnapshotList
{
public:
    std::recursive_mutex lock;
    juce::Array<EditSnapshot*> snapshots;

    static std::shared_ptr<EditSnapshotList> get()
    {
        static juce::SpinLock instanceLock;
        static std::weak_ptr<EditSnapshotList> instance;

        const juce::SpinLock::ScopedLockType sl (instanceLock);

        if (auto existing = instance.lock())
            return existing;

        auto created = std::make_shared<EditSnapshotList>();
        instance = created;
        return created;
    }
};

namespace
{
    const char* const trackTags[] = { "TRACK", "FOLDERTRACK", "AUTOMATIONTRACK", "MARKERTRACK",
                                      "TEMPOTRACK", "CHORDTRACK", "ARRANGERTRACK", "MASTERTRACK" };

    bool isTrackElement (const juce::XmlElement& e)
    {
        for (auto* tag : trackTags)
            if (e.hasTagName (tag))
                return true;

        return false;
    }

    // Hexadecimal text with every non-hexadecimal character skipped.
    juce::int64 readHex (const juce::String& text)
    {
        return text.getHexValue64();
    }
}

//==============================================================================
EditSnapshot::Ptr EditSnapshot::getEditSnapshot (Engine& engine, ProjectItemID id)
{
    auto list = EditSnapshotList::get();
    const std::lock_guard<std::recursive_mutex> sl (list->lock);

    if (! id.isValid())
        return {};

    // A snapshot whose last reference is going (its destructor waits for the lock) is not handed out.
    for (auto* s : list->snapshots)
        if (s->itemID == id && s->getReferenceCount() > 0)
            return s;

    return new EditSnapshot (engine, id, list);
}

EditSnapshot::EditSnapshot (Engine& e, ProjectItemID id, std::shared_ptr<EditSnapshotList> list)
    : engine (e), itemID (id), registry (std::move (list))
{
    clear();

    {
        const std::lock_guard<std::recursive_mutex> sl (registry->lock);
        registry->snapshots.addIfNotAlreadyThere (this);
    }

    refreshFromProjectManager();
}

EditSnapshot::~EditSnapshot()
{
    const std::lock_guard<std::recursive_mutex> sl (registry->lock);
    registry->snapshots.removeAllInstancesOf (this);
    registry->snapshots.minimiseStorageOverheads();
}

juce::String EditSnapshot::getName() const
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    return name;
}

void EditSnapshot::setName (const juce::String& newName)
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    name = newName;
}

void EditSnapshot::clear()
{
    setName ({});
    numTracks = 0;
    numAudioTracks = 0;
    trackNames.clear();
    audioTracks.clear();
    trackIDs.clear();
    editClipSources.clear();
    clipSources.clear();
    markers.clear();
    length = 0.0;
    loopStart = loopEnd = 0.0;
    tempo = 0.0;
    hasLoopRange = false;
    timeSigNumerator = timeSigDenominator = 4;
    pitch = 60;
}

void EditSnapshot::refreshFromProjectManager()
{
    auto item = engine.getProjectManager().getProjectItem (itemID);

    if (item == nullptr)
        return;

    clear();
    sourceFile = item->getSourceFile();

    // Only the XML form is read; a binary edit file leaves the summary cleared.
    auto xml = juce::parseXML (sourceFile);

    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.hasType (IDs::EDIT))
        return;

    setName (item->getName());
    state = tree;
    length = item->getLength();
    refreshFromState();
}

void EditSnapshot::refreshFromState()
{
    const auto keptName = getName();
    const auto keptLength = length;
    clear();

    if (! state.isValid())
        return;

    auto xml = state.createXml();

    if (xml == nullptr)
        return;

    clear();
    setName (keptName);
    length = keptLength;

    if (const auto change = xml->getStringAttribute ("lastSignificantChange"); change.isNotEmpty())
        lastModifiedTime = readHex (change);
    else
        lastModifiedTime = sourceFile != juce::File() ? sourceFile.getLastModificationTime().toMilliseconds() : 0;

    if (auto* transport = xml->getChildByName ("TRANSPORT"))
    {
        const auto a = transport->getDoubleAttribute ("loopPoint1");
        const auto b = transport->getDoubleAttribute ("loopPoint2");
        loopStart = std::min (a, b);
        loopEnd = std::max (a, b);
        hasLoopRange = loopStart != loopEnd;
    }

    if (auto* sequence = xml->getChildByName ("TEMPOSEQUENCE"))
    {
        if (auto* t = sequence->getChildByName ("TEMPO"))
            tempo = t->getDoubleAttribute ("bpm");

        if (auto* sig = sequence->getChildByName ("TIMESIG"))
        {
            timeSigNumerator = sig->getStringAttribute ("numerator").getIntValue();
            timeSigDenominator = sig->getStringAttribute ("denominator").getIntValue();
        }
    }

    if (auto* pitchSequence = xml->getChildByName ("PITCHSEQUENCE"))
        if (auto* p = pitchSequence->getChildByName ("PITCH"))
            pitch = p->getStringAttribute ("pitch").getIntValue();

    trackNames.ensureStorageAllocated (xml->getNumChildElements());

    int audioTrackCounter = 1;
    addTracks (*xml, audioTrackCounter);
    numAudioTracks = audioTracks.countNumberOfSetBits();
}

void EditSnapshot::addTracks (const juce::XmlElement& parent, int& counter)
{
    for (auto* e : parent.getChildIterator())
    {
        if (! isTrackElement (*e))
            continue;

        auto trackName = e->getStringAttribute ("name");
        trackIDs.add (EditItemID::fromXML (*e, "id"));

        const int index = numTracks;
        mutedTracks.setBit (index, e->getBoolAttribute ("mute"));
        soloedTracks.setBit (index, e->getBoolAttribute ("solo"));
        soloIsolatedTracks.setBit (index, e->getBoolAttribute ("soloIsolate"));

        const bool isAudio = e->hasTagName ("TRACK");

        if ((isAudio || e->hasTagName ("MARKERTRACK")) && trackName.isEmpty())
            trackName = TRANS ("Track") + " " + juce::String (counter);

        if (isAudio)
        {
            audioTracks.setBit (index);

            for (auto* clip : e->getChildWithTagNameIterator ("EDITCLIP"))
                editClipSources.add (ProjectItemID::fromString (clip->getStringAttribute ("source")));

            for (auto* child : e->getChildIterator())
                if (const auto source = child->getStringAttribute ("source"); source.isNotEmpty())
                    clipSources.add (ProjectItemID::fromString (source));

            ++counter;
        }

        if (e->hasTagName ("MARKERTRACK"))
        {
            for (auto* m : e->getChildIterator())
            {
                Marker marker;
                marker.name = m->hasAttribute ("name") ? m->getStringAttribute ("name") : TRANS ("unnamed");
                marker.colour = (std::uint32_t) readHex (m->getStringAttribute ("colour"));
                marker.start = m->getDoubleAttribute ("start");
                const auto markerLength = m->getDoubleAttribute ("length");

                if (markerLength > 0.0)
                {
                    marker.end = marker.start + markerLength;
                    markers.add (marker);
                }
            }
        }

        trackNames.add (trackName);
        ++numTracks;

        addTracks (*e, counter);
    }
}

juce::ReferenceCountedArray<EditSnapshot> EditSnapshot::getNestedEditObjects()
{
    QUORVALEN_CRASH_TRACER_NAMED ("getNestedEditObjects");

    juce::ReferenceCountedArray<EditSnapshot> result;

    std::function<void (EditSnapshot&)> visit = [&] (EditSnapshot& s)
    {
        if (result.contains (&s))
            return;

        result.add (&s);

        for (auto id : s.editClipSources)
            if (auto nested = getEditSnapshot (engine, id))
                visit (*nested);
    };

    visit (*this);
    return result;
}

} // namespace quorvalen::engine
