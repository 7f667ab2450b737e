#include "engine/audio_files/LoopInfo.h"

#include "engine/audio_files/AudioFile.h"
#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/export/RootNoteNames.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

#include <cmath>
#include <cstdlib>

namespace quorvalen::engine
{

namespace
{
    int intOf (const juce::String& text)          { return std::atoi (text.toRawUTF8()); }
    double doubleOf (const juce::String& text)    { return text.getDoubleValue(); }

    // Tempo from beats over a length; a zero length or rate gives no tempo.
    double tempoFromBeats (double beats, double rate, juce::int64 length)
    {
        return (length > 0 && rate > 0) ? beats * 60.0 * rate / (double) length : 0.0;
    }

    double beatsFromTempo (double tempo, double rate, juce::int64 length)
    {
        return rate > 0 ? tempo / 60.0 * (double) length / rate : 0.0;
    }

    // Appends a child through the undo manager and returns it.
    juce::ValueTree appendChild (juce::ValueTree& parent, const juce::Identifier& type, juce::UndoManager* um)
    {
        juce::ValueTree child (type);
        parent.appendChild (child, um);
        return child;
    }

    // A format is of a registered kind when it is the registry's own instance of that
    // kind, or another instance with the same format name.
    bool isKind (const juce::AudioFormat& format, const juce::AudioFormat* registered)
    {
        return registered != nullptr
            && (&format == registered || format.getFormatName() == registered->getFormatName());
    }

    // The system codec has no instance where the platform lacks it; a reader made by a
    // format of that name still carries the codec's information dictionary.
    const juce::String systemCodecFormatName ("CoreAudio supported file");

    bool isSystemCodec (const juce::AudioFormat& format, const juce::AudioFormat* registered)
    {
        return registered != nullptr ? isKind (format, registered)
                                     : format.getFormatName() == systemCodecFormatName;
    }

    int tempoCandidateFromToken (const juce::String& stripped, int n)
    {
        return (n >= 51 && n <= 249 && juce::String (n) == stripped) ? n : 0;
    }
}

//==============================================================================
LoopInfo::LoopInfo (Engine& e)
    : engine (e), state (IDs::LOOPINFO)
{
    initialiseDefaults();
}

LoopInfo::LoopInfo (Engine& e, const juce::File& file)
    : engine (e), state (IDs::LOOPINFO)
{
    for (auto* format : engine.getAudioFileFormatManager().getReadFormats())
    {
        if (format == nullptr || ! format->canHandleFile (file))
            continue;

        auto in = std::make_unique<juce::FileInputStream> (file);

        if (! in->openedOk())
            return;

        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (in.release(), true));
        readMetadata (reader.get(), format, file);
        return;
    }
}

LoopInfo::LoopInfo (Engine& e, juce::AudioFormatReader* reader, juce::AudioFormat* format, const juce::File& file)
    : engine (e), state (IDs::LOOPINFO)
{
    readMetadata (reader, format, file);
}

LoopInfo::LoopInfo (Engine& e, const juce::ValueTree& tree, juce::UndoManager* um)
    : engine (e), state (tree), undoManager (um), stateHadParent (tree.getParent().isValid())
{
    initialiseDefaults();
}

LoopInfo::LoopInfo (const LoopInfo& other)
    : engine (other.engine), state (IDs::LOOPINFO)
{
    const juce::ScopedLock sl (lock);
    state = other.state.createCopy();
}

LoopInfo& LoopInfo::operator= (const LoopInfo& other)
{
    if (this != &other)
        copyFrom (other.state);

    return *this;
}

LoopInfo& LoopInfo::operator= (const juce::ValueTree& tree)
{
    copyFrom (tree);
    return *this;
}

void LoopInfo::copyFrom (const juce::ValueTree& source)
{
    const juce::ScopedLock sl (lock);

    // A tree inside a parent is changed in place, so the enclosing tree sees it.
    if (state.getParent().isValid())
        state.copyPropertiesAndChildrenFrom (source, undoManager);
    else
        state = source.createCopy();
}

//==============================================================================
void LoopInfo::initialiseDefaults()
{
    const juce::ScopedLock sl (lock);

    auto setDefault = [this] (const juce::Identifier& id, const juce::var& v)
    {
        if (! state.hasProperty (id))
            state.setProperty (id, v, undoManager);
    };

    setDefault (IDs::numBeats, 0.0);
    setDefault (IDs::denominator, 0);
    setDefault (IDs::numerator, 0);
    setDefault (IDs::oneShot, 0);
    setDefault (IDs::bpm, 0);
    setDefault (IDs::rootNote, -1);
    setDefault (IDs::inMarker, 0);
    setDefault (IDs::outMarker, -1);
}

void LoopInfo::duplicateIfShared()
{
    const juce::ScopedLock sl (lock);

    if (! state.isValid() || state.getReferenceCount() < 2)
        return;

    if (stateHadParent)
    {
        auto parent = state.getParent();
        auto copy = state.createCopy();
        const auto index = parent.indexOf (state);

        if (index >= 0)
            parent.removeChild (index, undoManager);

        state = copy;

        if (parent.isValid())
            parent.addChild (copy, index, undoManager);
    }
    else
    {
        state = state.createCopy();
    }
}

//==============================================================================
double LoopInfo::getNumBeats() const          { const juce::ScopedLock sl (lock); return state[IDs::numBeats]; }
int LoopInfo::getNumerator() const            { const juce::ScopedLock sl (lock); return state[IDs::numerator]; }
int LoopInfo::getDenominator() const          { const juce::ScopedLock sl (lock); return state[IDs::denominator]; }
int LoopInfo::getRootNote() const             { const juce::ScopedLock sl (lock); return state[IDs::rootNote]; }
bool LoopInfo::isOneShot() const              { const juce::ScopedLock sl (lock); return state[IDs::oneShot]; }
juce::int64 LoopInfo::getInMarker() const     { const juce::ScopedLock sl (lock); return state[IDs::inMarker]; }
juce::int64 LoopInfo::getOutMarker() const    { const juce::ScopedLock sl (lock); return state[IDs::outMarker]; }
double LoopInfo::getBpm() const               { const juce::ScopedLock sl (lock); return state[IDs::bpm]; }

void LoopInfo::setNumBeats (double v)         { setDoubleProperty (IDs::numBeats, v); }
void LoopInfo::setNumerator (int v)           { setIntProperty (IDs::numerator, v); }
void LoopInfo::setDenominator (int v)         { setIntProperty (IDs::denominator, v); }
void LoopInfo::setRootNote (int v)            { setIntProperty (IDs::rootNote, v); }
void LoopInfo::setInMarker (juce::int64 v)    { setInt64Property (IDs::inMarker, v); }
void LoopInfo::setOutMarker (juce::int64 v)   { setInt64Property (IDs::outMarker, v); }

void LoopInfo::setOneShot (bool v)
{
    duplicateIfShared();
    const juce::ScopedLock sl (lock);
    state.setProperty (IDs::oneShot, v, undoManager);
}

void LoopInfo::setIntProperty (const juce::Identifier& id, int v)
{
    duplicateIfShared();
    const juce::ScopedLock sl (lock);
    state.setProperty (id, v, undoManager);
}

void LoopInfo::setDoubleProperty (const juce::Identifier& id, double v)
{
    duplicateIfShared();
    const juce::ScopedLock sl (lock);
    state.setProperty (id, v, undoManager);
}

void LoopInfo::setInt64Property (const juce::Identifier& id, juce::int64 v)
{
    duplicateIfShared();
    const juce::ScopedLock sl (lock);
    state.setProperty (id, v, undoManager);
}

bool LoopInfo::isLoopable() const
{
    const juce::ScopedLock sl (lock);
    return ! isOneShot() && getNumBeats() > 0 && getDenominator() > 0 && getNumerator() > 0;
}

double LoopInfo::getBeatsPerSecond (const AudioFileInfo& info) const
{
    QUORVALEN_CRASH_TRACER;
    const auto sampleRate = info.sampleRate;
    const auto length = info.lengthInSamples;

    if (sampleRate == 0)
        return 2.0;

    const auto in = getInMarker();
    const auto out = getOutMarker();
    const auto end = (out != -1 && out < length) ? out : length;

    if (end <= 0)
        return 2.0;

    const auto seconds = (double) (end - in) / sampleRate;

    if (seconds <= 0)
        return 2.0;

    return getNumBeats() / seconds;
}

void LoopInfo::setBpm (double newBpm, const AudioFileInfo& info)
{
    const auto sampleRate = info.sampleRate;
    const auto length = info.lengthInSamples;

    if (sampleRate == 0 || newBpm < 30.0 || newBpm > 1000.0)
        return;

    const auto current = getBeatsPerSecond (info) * 60.0;
    double beats;

    if (current == 0)
        beats = sampleRate > 0 ? newBpm * ((double) length / 60.0 / sampleRate) : 0.0;
    else if (current == newBpm)
        return;
    else
        beats = std::max (1.0, getNumBeats() * newBpm / current);

    setDoubleProperty (IDs::numBeats, beats);
}

//==============================================================================
juce::ValueTree LoopInfo::getOrCreateChild (const juce::Identifier& type)
{
    auto child = state.getChildWithName (type);

    if (! child.isValid())
        child = appendChild (state, type, undoManager);

    return child;
}

int LoopInfo::getNumLoopPoints() const
{
    const juce::ScopedLock sl (lock);
    return state.getChildWithName (IDs::LOOPPOINTS).getNumChildren();
}

LoopInfo::LoopPoint LoopInfo::getLoopPoint (int index) const
{
    const juce::ScopedLock sl (lock);
    const auto p = state.getChildWithName (IDs::LOOPPOINTS).getChild (index);

    if (! p.isValid())
        return {};

    return { (juce::int64) p[IDs::value], (int) p[IDs::type] };
}

void LoopInfo::addLoopPoint (juce::int64 position, int type)
{
    duplicateIfShared();
    const juce::ScopedLock sl (lock);

    juce::ValueTree point (IDs::LOOPPOINT);
    point.setProperty (IDs::value, position, nullptr);
    point.setProperty (IDs::type, type, nullptr);
    getOrCreateChild (IDs::LOOPPOINTS).appendChild (point, nullptr);
}

void LoopInfo::changeLoopPoint (int index, juce::int64 position, int type)
{
    duplicateIfShared();
    const juce::ScopedLock sl (lock);
    auto p = state.getChildWithName (IDs::LOOPPOINTS).getChild (index);

    if (p.isValid())
    {
        p.setProperty (IDs::value, position, undoManager);
        p.setProperty (IDs::type, type, undoManager);
    }
}

void LoopInfo::deleteLoopPoint (int index)
{
    duplicateIfShared();
    const juce::ScopedLock sl (lock);
    auto points = state.getChildWithName (IDs::LOOPPOINTS);

    if (! points.isValid() || index < 0 || index >= points.getNumChildren())
        return;

    points.removeChild (index, undoManager);

    if (points.getNumChildren() == 0)
        state.removeChild (points, undoManager);
}

int LoopInfo::getNumTags() const
{
    const juce::ScopedLock sl (lock);
    return state.getChildWithName (IDs::TAGS).getNumChildren();
}

juce::String LoopInfo::getTag (int index) const
{
    const juce::ScopedLock sl (lock);
    return state.getChildWithName (IDs::TAGS).getChild (index)[IDs::name].toString();
}

void LoopInfo::addTag (const juce::String& tag)
{
    duplicateIfShared();
    const juce::ScopedLock sl (lock);

    juce::ValueTree t (IDs::TAG);
    t.setProperty (IDs::name, tag, nullptr);
    getOrCreateChild (IDs::TAGS).appendChild (t, undoManager);
}

void LoopInfo::clearTags()
{
    duplicateIfShared();
    const juce::ScopedLock sl (lock);
    state.removeChild (state.getChildWithName (IDs::TAGS), undoManager);
}

int LoopInfo::rootNoteFromKeyName (Engine&, const juce::String& keyName)
{
    for (int note = 60; note < 72; ++note)
        if (getRootNoteNames (note).contains (keyName))
            return note;

    return 60;
}

//==============================================================================
void LoopInfo::readMetadata (juce::AudioFormatReader* reader, juce::AudioFormat* format, const juce::File& file)
{
    if (reader == nullptr || format == nullptr)
        return;

    const juce::ScopedLock sl (lock);

    const auto& meta = reader->metadataValues;
    const auto rate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    auto text = [&meta] (const char* key) { return meta.getValue (key, {}); };
    auto isSet = [&text] (const char* key) { return text (key) == "1"; };

    auto& formats = engine.getAudioFileFormatManager();

    auto readAcid = [&] (bool unityNoteFallback)
    {
        auto root = isSet ("acid root set") ? intOf (text ("acid root note")) : -1;

        if (unityNoteFallback && root == -1 && intOf (text ("MidiUnityNote")) != 0)
            root = intOf (text ("MidiUnityNote"));

        setRootNote (root);
        setNumBeats (doubleOf (text ("acid beats")));
        setOneShot (isSet ("acid one shot"));
        setDenominator (intOf (text ("acid denominator")));
        setNumerator (intOf (text ("acid numerator")));
        setDoubleProperty (IDs::bpm, tempoFromBeats (getNumBeats(), rate, length));
    };

    // Loop info stored by the engine itself. Only a LOOPINFO element is accepted,
    // with only the attributes a loop info has, so a foreign or damaged text cannot
    // put arbitrary data into the model.
    auto readOwnLoopInfo = [&]
    {
        const auto xmlText = text (metadataKey);

        if (xmlText.isEmpty())
            return false;

        if (auto xml = juce::parseXML (xmlText); xml != nullptr && xml->hasTagName (IDs::LOOPINFO.toString()))
        {
            auto tree = juce::ValueTree::fromXml (*xml);
            static const juce::Identifier known[] = { IDs::numBeats, IDs::denominator, IDs::numerator, IDs::oneShot,
                                                      IDs::bpm, IDs::rootNote, IDs::inMarker, IDs::outMarker };

            for (int i = tree.getNumProperties(); --i >= 0;)
                if (std::find (std::begin (known), std::end (known), tree.getPropertyName (i)) == std::end (known))
                    tree.removeProperty (tree.getPropertyName (i), nullptr);

            for (int i = tree.getNumChildren(); --i >= 0;)
            {
                auto child = tree.getChild (i);
                const auto itemType = child.hasType (IDs::LOOPPOINTS) ? IDs::LOOPPOINT
                                    : child.hasType (IDs::TAGS) ? IDs::TAG : juce::Identifier();

                if (itemType.isNull())
                {
                    tree.removeChild (i, nullptr);
                    continue;
                }

                for (int j = child.getNumChildren(); --j >= 0;)
                    if (! child.getChild (j).hasType (itemType))
                        child.removeChild (j, nullptr);
            }

            copyFrom (tree);
        }

        return true;
    };

    if (isKind (*format, formats.getRexFormat()))
    {
        setDenominator (intOf (text ("rex denominator")));
        setNumerator (intOf (text ("rex numerator")));
        const auto tempo = doubleOf (text ("rex tempo"));
        setDoubleProperty (IDs::bpm, tempo);
        setNumBeats (beatsFromTempo (tempo, rate, length));

        for (auto& token : juce::StringArray::fromTokens (text ("rex beat points"), ";", {}))
            if (token.trim().isNotEmpty())
                addLoopPoint (intOf (token), 0);
    }
    else if (isKind (*format, formats.getAiffFormat()))
    {
        setRootNote (isSet ("apple root set") ? intOf (text ("apple root note")) : -1);
        setOneShot (isSet ("apple one shot"));
        setDenominator (intOf (text ("apple denominator")));
        setNumerator (intOf (text ("apple numerator")));
        setNumBeats (doubleOf (text ("apple beats")));
        setDoubleProperty (IDs::bpm, tempoFromBeats (getNumBeats(), rate, length));

        auto tags = juce::StringArray::fromTokens (text ("apple tag"), ";", {});
        tags.add (text ("apple key"));

        for (auto& tag : tags)
            if (tag.trim().isNotEmpty())
                addTag (tag);
    }
    else if (isKind (*format, formats.getWavFormat()))
    {
        if (! readOwnLoopInfo())
            readAcid (true);
    }
    else if (isSystemCodec (*format, formats.getCoreAudioFormat()))
    {
        if (! readOwnLoopInfo())
        {
            const auto tempo = doubleOf (text ("tempo"));
            setDoubleProperty (IDs::bpm, tempo);

            if (text ("tempo").isNotEmpty())
                setNumBeats (beatsFromTempo (tempo, rate, length));

            if (tempo == 0 && text ("beat count").isNotEmpty())
            {
                const auto n = intOf (text ("beat count"));
                setDoubleProperty (IDs::bpm, tempoFromBeats (n, rate, length));
                setNumBeats (n);
            }

            if (const auto sig = text ("time signature"); sig.isNotEmpty())
            {
                setNumerator (intOf (sig.upToFirstOccurrenceOf ("/", false, false)));
                setDenominator (sig.contains ("/") ? intOf (sig.fromFirstOccurrenceOf ("/", false, false)) : 0);
            }

            if (const auto key = text ("key signature"); key.isNotEmpty())
            {
                const auto second = key[1];
                setRootNote (rootNoteFromKeyName (engine, key.substring (0, (second == '#' || second == 'b') ? 2 : 1)));
                addTag (key.getLastCharacter() == 'm' ? "minor" : "major");
            }
        }
    }
    else
    {
        if (meta.containsKey ("acid beats") || meta.containsKey ("acid numerator"))
            readAcid (false);
        else if (meta.containsKey ("MidiUnityNote") && intOf (text ("MidiUnityNote")) > 0)
            setRootNote (intOf (text ("MidiUnityNote")));
    }

    const auto bpmSoFar = (float) (double) state[IDs::bpm];

    if (file.getFullPathName().isNotEmpty() && ! (bpmSoFar >= 0.001f))
        guessFromFileName (*reader, file);

    initialiseDefaults();
}

void LoopInfo::guessFromFileName (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const auto rate = reader.sampleRate;
    const auto length = reader.lengthInSamples;

    // Without a length and a rate there is no duration to fit a tempo to.
    if (rate <= 0 || length <= 0)
        return;

    const auto seconds = (double) length / rate;
    double tempo = 0;

    const auto cue = reader.metadataValues.getValue ("CueLabel0Text", {});

    if (cue.contains ("Tempo:"))
    {
        const auto candidate = (float) doubleOf (cue.fromFirstOccurrenceOf ("Tempo: ", false, false));

        if (candidate >= 50.0f && candidate <= 250.0f)
            tempo = candidate;
    }

    const auto baseName = file.getFileNameWithoutExtension();

    if (tempo == 0)
    {
        const auto tokens = juce::StringArray::fromTokens (baseName.replace (" ", "_").replace ("-", "_"), "_", {});

        for (int i = tokens.size(); --i >= 0 && tempo == 0;)
        {
            if (! tokens[i].containsIgnoreCase ("bpm"))
                continue;

            const auto stripped = tokens[i].replace ("bpm", "", true).trim().trimCharactersAtStart ("0");
            tempo = tempoCandidateFromToken (stripped, intOf (stripped));
        }

        for (int i = tokens.size(); --i >= 0 && tempo == 0;)
            tempo = tempoCandidateFromToken (tokens[i].trimCharactersAtStart ("0"), intOf (tokens[i]));
    }

    if (tempo == 0)
        return;

    const auto beatsPerSecond = (float) tempo * (1.0f / 60.0f);
    const auto beats = seconds * (double) beatsPerSecond;
    const auto r = beats - 4.0 * std::trunc (beats / 4.0);

    if (r < 0 || r > 4 || (r > (double) 0.1f && r < (double) 3.9f))
        return;

    setNumBeats (beats);
    setOneShot (false);
    setDenominator (4);
    setNumerator (4);
    setDoubleProperty (IDs::bpm, tempoFromBeats (beats, rate, length));

    static const std::pair<const char*, int> noteNames[] =
    {
        { "a", 57 }, { "a#", 58 }, { "bb", 58 }, { "b", 59 }, { "c", 60 }, { "c#", 61 }, { "db", 61 },
        { "d", 62 }, { "d#", 63 }, { "eb", 63 }, { "e", 64 }, { "f", 65 }, { "f#", 66 }, { "gb", 66 },
        { "g", 67 }, { "g#", 68 }, { "ab", 68 },
    };

    const auto keyTokens = juce::StringArray::fromTokens (baseName.replace (" ", "_").toLowerCase(), "_", {});

    for (int i = keyTokens.size(); --i >= 0;)
    {
        auto token = keyTokens[i];

        if (token.endsWith ("min"))       token = token.dropLastCharacters (3);
        else if (token.endsWith ("maj"))  token = token.dropLastCharacters (3);
        else if (token.endsWith ("m"))    token = token.dropLastCharacters (1);

        for (auto& [noteName, note] : noteNames)
        {
            if (token == noteName)
            {
                setRootNote (note);
                return;
            }
        }
    }
}

} // namespace quorvalen::engine
