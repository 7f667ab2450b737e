#include "engine/model/edit/GrooveTemplate.h"

#include "engine/model/edit/ActiveEditList.h"
#include "engine/model/edit/Edit.h"
#include "engine/utilities/Engine.h"

#include <algorithm>
#include <cmath>

namespace quorvalen::engine
{

namespace
{
    constexpr const char* libraryTag = "GROOVETEMPLATES";
    constexpr const char* templateTag = "GROOVETEMPLATE";
    constexpr const char* shiftTag = "SHIFT";
    constexpr int maxNameLength = 32;

    float latenessAt (const juce::Array<float>& latenesses, juce::int64 index)
    {
        return index >= 0 && index < latenesses.size() ? latenesses.getUnchecked ((int) index) : 0.0f;
    }

    std::unique_ptr<juce::XmlElement> parseLibrary (const juce::String& text)
    {
        auto xml = juce::parseXML (text);

        if (xml != nullptr && xml->hasTagName (libraryTag))
            return xml;

        return {};
    }

    // The name without a trailing " (n)", so that numbering a copy of "Groove (2)"
    // gives "Groove (3)" rather than "Groove (2) (2)".
    juce::String baseNameOf (const juce::String& name)
    {
        auto base = name.trim();

        if (base.endsWithChar (')'))
        {
            const auto open = base.lastIndexOfChar ('(');
            const auto close = base.length() - 1;

            if (open > 0 && open < close && base.substring (open + 1, close).containsOnly ("0123456789"))
                return base.substring (0, open).trim();
        }

        return base;
    }
}

//==============================================================================
GrooveTemplate::GrooveTemplate()
    : name (TRANS ("Unnamed"))
{
}

GrooveTemplate::GrooveTemplate (const juce::XmlElement* xml)
    : GrooveTemplate()
{
    if (xml == nullptr || ! xml->hasTagName (templateTag))
        return;

    numberOfNotes = std::max (1, xml->getIntAttribute ("numberOfNotes", 16));
    notesPerBeat = std::max (1, xml->getIntAttribute ("notesPerBeat", 2));
    name = xml->getStringAttribute ("name", TRANS ("Unnamed"));
    parameterized = xml->getBoolAttribute ("parameterized", false);

    for (auto* shift : xml->getChildWithTagNameIterator (shiftTag))
        latenesses.add (static_cast<float> (shift->getDoubleAttribute ("delta", 0.0)));
}

bool GrooveTemplate::operator== (const GrooveTemplate& other) const
{
    return latenesses == other.latenesses
        && numberOfNotes == other.numberOfNotes
        && notesPerBeat == other.notesPerBeat
        && parameterized == other.parameterized;
}

std::unique_ptr<juce::XmlElement> GrooveTemplate::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> (templateTag);
    xml->setAttribute ("name", name);
    xml->setAttribute ("numberOfNotes", numberOfNotes);
    xml->setAttribute ("notesPerBeat", notesPerBeat);
    xml->setAttribute ("parameterized", parameterized ? 1 : 0);

    int numToWrite = 0;

    for (int i = 0; i < numberOfNotes; ++i)
        if (latenessAt (latenesses, i) != 0.0f)
            numToWrite = i + 1;

    for (int i = 0; i < numToWrite; ++i)
        xml->createNewChildElement (shiftTag)
           ->setAttribute ("delta", std::round (static_cast<double> (latenessAt (latenesses, i)) * 1000.0) * 0.001);

    return xml;
}

void GrooveTemplate::setLatenessProportion (int noteIndex, float lateness, float scale)
{
    while (latenesses.size() < noteIndex)
        latenesses.add (0.0f);

    if (noteIndex < 0)
        return;

    auto v = parameterized ? lateness / scale : lateness;

    // A zero scale of a zero shift gives no number; it stays unshifted.
    if (std::isnan (v))
        v = 0.0f;

    latenesses.set (noteIndex, juce::jlimit (-1.0f, 1.0f, v));
}

double GrooveTemplate::beatToGroovyBeat (double beat, float strength) const noexcept
{
    // A template whose pattern or note rate is below 1 has no slots to move.
    if (numberOfNotes < 1 || notesPerBeat < 1)
        return beat;

    const auto g = static_cast<double> (notesPerBeat);
    const auto slots = beat * g;

    if (! std::isfinite (slots))
        return beat;

    const auto k = std::floor (slots);
    const auto f = slots - k;

    // The remainder keeps the sign of the slot number, so slots before -1 find no
    // shift and stay where they are.
    const auto i = static_cast<juce::int64> (std::fmod (k, static_cast<double> (numberOfNotes)));
    const auto j = (i + 1) % numberOfNotes;
    const auto s = parameterized ? strength : 1.0f;
    const auto m = static_cast<double> (latenessAt (latenesses, i) * s);
    const auto u = static_cast<double> (latenessAt (latenesses, j) * s);

    const auto newSlot = k + m / 2.0 + (1.0 + (u - m) / 2.0) * f;
    return newSlot / g;
}

bool GrooveTemplate::hasAnyLateness() const noexcept
{
    return std::any_of (latenesses.begin(), latenesses.end(), [] (float l) { return l != 0.0f; });
}

TimePosition GrooveTemplate::editTimeToGroovyTime (TimePosition t, const Edit& edit, float strength) const
{
    if (numberOfNotes < 1 || notesPerBeat < 1)
        return t;

    const auto& sequence = edit.getTempoSequence();
    const auto beat = sequence.toBeats (t).inBeats();

    if (! std::isfinite (beat * notesPerBeat))
        return t;

    return sequence.toTime (BeatPosition::fromBeats (beatToGroovyBeat (beat, strength)));
}

//==============================================================================
GrooveTemplateManager::GrooveTemplateManager (Engine& e)
    : engine (e)
{
    if (auto xml = engine.getPropertyStorage().getXmlProperty (EngineSetting::grooveTemplates))
        reloadFromXml (xml.get());

    if (knownGrooves.isEmpty())
        if (auto factory = parseLibrary (getFactoryLibraryXml()))
            reloadFromXml (factory.get());

    const auto hasParameterized = std::any_of (knownGrooves.begin(), knownGrooves.end(),
                                               [] (const GrooveTemplate* g) { return g->parameterized; });

    if (! hasParameterized)
        if (auto library = parseLibrary (getParameterizedLibraryXml()))
            for (auto* child : library->getChildWithTagNameIterator (templateTag))
                knownGrooves.add (new GrooveTemplate (child));

    for (auto& text : getBasicTemplateXml())
    {
        if (auto xml = juce::parseXML (text))
        {
            auto basic = std::make_unique<GrooveTemplate> (xml.get());

            const auto nameTaken = std::any_of (knownGrooves.begin(), knownGrooves.end(),
                                                [&] (const GrooveTemplate* g) { return g->name == basic->name; });

            if (! nameTaken)
                knownGrooves.add (basic.release());
        }
    }

    rebuildActiveList();
}

GrooveTemplateManager::~GrooveTemplateManager() = default;

void GrooveTemplateManager::reloadFromXml (const juce::XmlElement* xml)
{
    knownGrooves.clear();

    if (xml != nullptr && xml->hasTagName (libraryTag))
        for (auto* child : xml->getChildWithTagNameIterator (templateTag))
            knownGrooves.add (new GrooveTemplate (child));

    rebuildActiveList();
}

void GrooveTemplateManager::saveToSettings()
{
    juce::XmlElement xml (libraryTag);

    for (auto* g : knownGrooves)
        xml.addChildElement (g->createXml().release());

    engine.getPropertyStorage().setXmlProperty (EngineSetting::grooveTemplates, xml);
}

juce::StringArray GrooveTemplateManager::getTemplateNames() const
{
    juce::StringArray names;

    for (auto* g : activeGrooves)
        names.add (g->name);

    return names;
}

const GrooveTemplate* GrooveTemplateManager::getTemplateByName (const juce::String& name) const
{
    for (auto* g : activeGrooves)
        if (g->name == name)
            return g;

    return nullptr;
}

void GrooveTemplateManager::updateTemplate (int activeIndex, const GrooveTemplate& newTemplate)
{
    auto* replaced = activeGrooves[activeIndex];
    const auto position = replaced != nullptr ? knownGrooves.indexOf (replaced) : -1;

    auto name = newTemplate.name.trim().substring (0, maxNameLength);

    if (name.isEmpty())
        name = TRANS ("Unnamed");

    const auto base = baseNameOf (name);

    if (position >= 0)
    {
        knownGrooves.remove (position);
        rebuildActiveList();
    }

    auto candidate = name;

    for (int n = 2; getTemplateByName (candidate) != nullptr; ++n)
        candidate = base + " (" + juce::String (n) + ")";

    auto stored = std::make_unique<GrooveTemplate> (newTemplate);
    stored->name = candidate;
    stored->parameterized = true;
    knownGrooves.insert (position, stored.release());

    saveToSettings();
    rebuildActiveList();
    restartAllTransports();
}

void GrooveTemplateManager::deleteTemplate (int activeIndex)
{
    auto* g = activeGrooves[activeIndex];

    if (g == nullptr)
        return;

    knownGrooves.removeObject (g);
    rebuildActiveList();
    saveToSettings();
    restartAllTransports();
}

void GrooveTemplateManager::rebuildActiveList()
{
    activeGrooves.clearQuick();

    for (auto* g : knownGrooves)
        activeGrooves.add (g);
}

void GrooveTemplateManager::restartAllTransports()
{
    // Playing edits pick up a changed template when their playback graph is
    // rebuilt: ask every open edit for a deferred rebuild.
    for (auto* edit : engine.getActiveEdits().getEdits())
        edit->restartPlayback();
}

} // namespace quorvalen::engine
