#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <map>
#include <memory>
#include <vector>

namespace quorvalen::engine
{

class Engine;

/** The engine-wide store of program-name sets: for an instrument behind a MIDI output,
    the name of each program in each of 16 banks. Set number 0 is General MIDI; sets
    1..n are the stored ones. Message thread only. */
class MidiProgramManager
{
public:
    struct MidiBank
    {
        juce::String name;
        int id = 0;                              // bank select MSB * 256 + LSB
        std::map<int, juce::String> programNames;

        std::unique_ptr<juce::XmlElement> createXml() const;
        void updateFromXml (const juce::XmlElement&);
    };

    struct ProgramSet
    {
        ProgramSet();

        juce::String name;
        bool zeroBased = true;
        std::array<MidiBank, 16> banks;

        std::unique_ptr<juce::XmlElement> createXml() const;
        void updateFromXml (const juce::XmlElement&);
    };

    explicit MidiProgramManager (Engine&);
    ~MidiProgramManager();

    /** "General MIDI" followed by every set's name. */
    juce::StringArray getListOfSets() const;
    int getNumSets() const noexcept   { return (int) programSets.size(); }

    juce::String getProgramName (int set, int bank, int program) const;
    juce::String getBankName (int set, int bank) const;
    void setProgramName (int set, int bank, int program, const juce::String&);
    void clearProgramName (int set, int bank, int program);
    void setBankName (int set, int bank, const juce::String&);

    /** Whether a stored set numbers its programs from zero (false for General MIDI,
        set 0, and for a set number that names no set). */
    bool isZeroBased (int set) const;

    /** The bank's select ID (MSB * 256 + LSB) in a stored set; the bank index itself
        for General MIDI, a set number that names no set, or a bank outside 0 to 15. */
    int getBankID (int set, int bank) const;

    /** The position of the set with this name in getListOfSets (1 for the first
        stored set), or 0 (General MIDI) when no stored set has that name. */
    int findSetNumber (const juce::String& name) const;

    /** "Custom" when a set has exactly that name, else "General MIDI". */
    juce::String getDefaultCustomName() const;

    void addNewSet (const juce::String& name);
    void addSetFromXml (const juce::String& name, const juce::XmlElement&);
    void deleteSet (int set);
    bool importSetFromFile (int set, const juce::File&);
    bool exportSet (int set, const juce::File&) const;

    /** Stores every set in the "MidiProgramManager" setting. */
    void saveAll();

    //==============================================================================
    /** The library of instrument definitions: a zip archive "patchnames.zip" in the
        engine's temporary folder, each entry a set file named after an instrument.
        A missing file is written from the archive built into the program, when the
        program carries one; an existing file is used as it is. */
    static juce::File getPatchNameLibraryFile (Engine&);

    /** The entry names of the library without their extensions, sorted ignoring
        case; empty when the archive is missing or unreadable. */
    static juce::StringArray getPatchNameLibraryEntries (Engine&);

    /** The text of the first library entry whose name without extension is exactly
        the given one; empty when there is none. Parse it and pass it to addSetFromXml
        to create a set from the library. */
    juce::String getPatchNameLibraryEntryText (const juce::String& entryName) const;

    Engine& engine;

private:
    std::vector<std::unique_ptr<ProgramSet>> programSets;

    ProgramSet* getSet (int set) const;
};

} // namespace quorvalen::engine
