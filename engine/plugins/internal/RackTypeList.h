#pragma once

#include "engine/plugins/internal/RackType.h"

#include <memory>

namespace quorvalen::engine
{

class Edit;

//==============================================================================
/**
    The racks of one edit, in step with the "RACK" children of its "RACKS" node:
    a child added (by an operation here, by undo or by loading) gets its RackType
    at once, a removed one loses it. The list holds one reference to each rack
    type; instances and editors may keep a rack type alive a while longer.
    Message thread only.
*/
class RackTypeList
{
public:
    explicit RackTypeList (Edit&);
    ~RackTypeList();

    /** Binds the list to the "RACKS" node and makes a rack type for each "RACK". */
    void initialise (const juce::ValueTree&);

    int size() const;
    RackType::Ptr getRackType (int index) const;
    juce::Array<RackType*> getTypes() const;

    RackType::Ptr getRackTypeForID (EditItemID) const;

    /** The first rack whose plug-ins include the plug-in, or null. */
    RackType::Ptr findRackContaining (const Plugin&) const;

    /** Adds a new, empty rack. */
    RackType::Ptr addNewRack();

    /** The rack with the tree's ID when there is one; otherwise adds a copy of the
        "RACK" tree (keeping its IDs). Null for other trees or a tree without an ID. */
    RackType::Ptr addRackTypeFrom (const juce::ValueTree&);

    /** Adds the racks of rack files; unreadable files are skipped. */
    void importRackFiles (const juce::Array<juce::File>&);

    /** Deletes the rack with everything of the edit that refers to it: its
        instances, the assignments of its macros and modifiers, and the lanes that
        show their parameters. */
    void removeRackType (const RackType::Ptr&);

    Edit& edit;
    juce::ValueTree state;

private:
    class ValueTreeList;
    std::unique_ptr<ValueTreeList> list;

    void applyTempoRemapDefault (RackType&);

    JUCE_DECLARE_NON_COPYABLE (RackTypeList)
};

} // namespace quorvalen::engine
