#include "engine/model/edit/Edit.h"

#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/AudioUtilities.h"
#include "engine/utilities/CrashStackTracer.h"

namespace quorvalen::engine
{

namespace
{
    const juce::Identifier timecodeTypeID ("TIMECODETYPE");
    constexpr float zeroDbPosition = 0.7408182f; // exp (-0.3)
}

void Edit::ensureMasterVolumeNode (float masterVolumeDb)
{
    auto masterVolume = state.getOrCreateChildWithName (IDs::MASTERVOLUME, nullptr);

    // Old documents kept the master volume plug-in directly under the edit.
    if (! masterVolume.getChildWithName (IDs::PLUGIN).isValid())
    {
        if (auto old = state.getChildWithName (IDs::PLUGIN); old.isValid())
        {
            auto copy = old.createCopy();
            state.removeChild (old, nullptr);
            masterVolume.appendChild (copy, nullptr);
        }
    }

    if (! masterVolume.getChildWithName (IDs::PLUGIN).isValid())
    {
        // In the current form every plug-in node holds its (here empty) list of
        // modifier assignments, as a loaded document's plug-ins do.
        juce::ValueTree plugin (IDs::PLUGIN);
        plugin.setProperty (IDs::type, "volume", nullptr);
        plugin.appendChild (juce::ValueTree (IDs::MODIFIERASSIGNMENTS), nullptr);

        if (masterVolumeDb != 0.0f)
            plugin.setProperty (IDs::volume, dbToFaderPosition (masterVolumeDb), nullptr);

        masterVolume.appendChild (plugin, nullptr);
    }

    if (masterVolume.hasProperty (IDs::left))
        convertLegacyMasterLevels (masterVolume);
}

void Edit::convertLegacyMasterLevels (juce::ValueTree masterVolume)
{
    const auto l = (float) masterVolume.getProperty (IDs::left, zeroDbPosition);
    const auto r = (float) masterVolume.getProperty (IDs::right, zeroDbPosition);

    const auto gl = faderPositionToGain (l);
    const auto gr = faderPositionToGain (r);
    const auto average = (gl + gr) * 0.5f;

    // Two silent sides have no balance to speak of: they give a centred pan.
    const auto pan = average > 0.0f ? (gr - average) / average : 0.0f;

    // The values replace the plug-in's current levels; its automation stays as it is,
    // because the conversion runs again at every load of such a document.
    auto plugin = masterVolume.getChildWithName (IDs::PLUGIN);
    plugin.setProperty (IDs::volume, gainToFaderPosition (average), nullptr);
    plugin.setProperty (IDs::pan, pan, nullptr);
}

void Edit::loadOldTimeSigInfo()
{
    QUORVALEN_CRASH_TRACER_NAMED ("loadOldTimeSigInfo");

    auto old = state.getChildWithName (timecodeTypeID);

    if (! old.isValid())
        return;

    auto xml = old.createXml();

    if (xml == nullptr)
        return;

    const juce::XmlElement* e = xml.get();

    if (auto* first = e->getFirstChildElement(); first != nullptr && first->getTagName().equalsIgnoreCase ("SECTION"))
        e = first;

    if (tempoSequence.getNumTempos() > 0)
        tempoSequence.getTempo (0)->set (BeatPosition(), e->getDoubleAttribute ("bpm", 120.0), 0.0f, false);

    if (tempoSequence.getNumTimeSigs() > 0)
    {
        auto* sig = tempoSequence.getTimeSig (0);
        sig->setFromText (e->getStringAttribute ("timeSignature", "4/4"));

        const bool triplets = e->getBoolAttribute ("triplets", false);

        if (sig->triplets.get() != triplets)
            sig->triplets = triplets;
    }

    state.removeChild (old, nullptr);
}

} // namespace quorvalen::engine
