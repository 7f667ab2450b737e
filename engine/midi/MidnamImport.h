#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/** Reads a MIDI Name Document (".midnam") and returns its patch banks as a
    "ProgramSet" element (set name from the manufacturer and models; one "bank"
    per patch list or patch bank that names at least one patch, with its
    bank-select values; its "program" children in the order met).

    Only the manufacturer, model, patch name lists and the patch banks of channel
    name sets are read. Documents with junk around the XML or zero bytes inside it
    are cleaned up and read again. Returns nothing when the file is not XML, has no
    MasterDeviceNames or names no patch. Keeps no state. */
std::unique_ptr<juce::XmlElement> convertMidnamToProgramSet (const juce::File&);

} // namespace quorvalen::engine
