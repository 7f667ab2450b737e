#pragma once

#include "engine/model/automation/AutomatableParameter.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace quorvalen::engine
{

class Edit;
class Plugin;

/**
    The edit's table that ties MIDI controllers to automatable parameters. Each row
    holds a controller ID (as the MIDI input's controller parser makes them), a MIDI
    channel, a parameter (possibly none) and the parameter's full name. A controller
    message sets every parameter mapped to its controller and channel; in MIDI-learn
    mode it maps the controller to the parameter touched last instead.

    Rows are kept in creation order; several rows may hold the same controller.
    The table is saved under the edit's CONTROLLERMAPPINGS node and read back when
    the edit is initialised. Message thread.
*/
class ParameterControlMappings : public juce::ChangeBroadcaster,
                                 private juce::AsyncUpdater
{
public:
    explicit ParameterControlMappings (Edit&);
    ~ParameterControlMappings() override;

    //==============================================================================
    /** A controller message: remembered as the recent controller; outside learning
        it sets every parameter of a row with that controller and channel. */
    void controllerMoved (int controllerID, int channel, float normalisedValue);

    /** Writes the recent controller into the learning row; without continueLearning
        the learning ends. Sends a change message. */
    void setLearntParam (bool continueLearning);

    /** Removes a row; rows out of range are ignored. */
    void removeMapping (int row);

    /** Gives rows whose parameter went (but whose name is kept) the edit's parameter
        of that full name, when there is one. */
    void refreshParameterReferences();

    /** Re-finds the parameters of rows that are empty or whose parameter nobody but
        this table holds any more (a plug-in deleted and re-created), by full name. */
    void checkForDeletedParams();

    /** Writes the rows that have a parameter and a controller into the edit's
        CONTROLLERMAPPINGS node (removing it when the table is empty). */
    void saveToEdit();

    /** Replaces the rows by those stored in the edit whose parameter is found. */
    void loadFromEdit();

    /** Runs the mappings editor modally, with the learning state cleared before and after. */
    void runMappingsDialog (juce::DialogWindow::LaunchOptions&);

    //==============================================================================
    /** "Controller #7 (Volume (coarse)) [1]", "NRPN #300 [1]", "RPN #5 [2]" ... */
    static juce::String getControllerName (int controllerID, int channel);

    /** The controller and parameter texts the mappings editor shows for a row. */
    std::pair<juce::String, juce::String> getRowTexts (int row) const;

    //==============================================================================
    int getNumRows() const noexcept                     { return controllers.size(); }
    int getController (int row) const noexcept          { return controllers[row]; }
    int getChannel (int row) const noexcept             { return channels[row]; }
    AutomatableParameter* getParameter (int row) const noexcept  { return parameters[row].get(); }
    juce::String getParameterName (int row) const       { return parameterNames[row]; }

    /** The first row holding the parameter, or -1. */
    int indexOfParameter (const AutomatableParameter*) const;

    /** Appends a row and returns its index. */
    int addMapping (int controllerID, int channel, AutomatableParameter::Ptr);

    /** Puts a parameter (and its full name) into a row, adding empty rows up to it. */
    void setParameter (int row, AutomatableParameter::Ptr);

    int getLearningRow() const noexcept                 { return learningRow; }

    //==============================================================================
    /** The menu of a row's parameter cell: each entry's id chooses a command. */
    static constexpr int savePresetBaseId = 50000, loadPresetBaseId = 60000, deletePresetBaseId = 70000;

    /** (parameter, menu id) pairs in menu order: each active parameter with its own
        entry's id and, inside a plug-in or group sub-menu, then with that sub-menu's
        "Add all parameters" id. */
    using MenuIdList = std::vector<std::pair<AutomatableParameter*, int>>;

    /** Preset sub-menus, then the master plug-ins and each track's plug-ins. */
    juce::PopupMenu buildMenu (MenuIdList&);

    /** Shows the menu for a row and carries out the chosen command. */
    void showMappingsListForRow (int row);

    /** Puts every parameter the list gives for the menu id into the row and the rows
        after it, adding rows as needed; refreshes the panels and sends a change
        message whether or not anything matched. */
    void assignParametersFromMenu (int row, int menuId, const MenuIdList&);

    /** The plug-ins owning a mapped parameter, first appearance each, with their
        texts ("Track >> Plugin"), ordered by text ignoring case. */
    std::vector<std::pair<Plugin*, juce::String>> getPresetSaveList() const;

    /** Stores the mappings of entry k of the save list as a preset of that name,
        first in the store, replacing a preset of the same name. False when there is
        no such entry or the name is blank. */
    bool saveMappingPreset (int saveListIndex, const juce::String& presetName);

    /** The plug-ins of the edit that stored preset k can be applied to (by name). */
    juce::Array<Plugin*> getPresetTargets (int presetIndex) const;

    /** Appends a row per mapping of stored preset k, with the plug-in's parameter of
        the stored ID (none when it has no such parameter). */
    void applyMappingPreset (int presetIndex, Plugin&);

    /** Removes stored preset k (the store is written back either way). */
    void deleteMappingPreset (int presetIndex);

    /** The names of the stored presets, in stored order. */
    juce::StringArray getPresetNames() const;

    /** Starts learning into a row (the editor's click on a controller cell). */
    void startLearningRow (int row);

    Edit& edit;

private:
    juce::Array<int> controllers, channels;
    juce::ReferenceCountedArray<AutomatableParameter> parameters;
    juce::StringArray parameterNames;

    int recentControllerID = 0;
    float recentControllerValue = 0.0f;
    int recentControllerChannel = 0;
    int learningRow = -1;
    juce::CriticalSection lock;

    bool isLearningForThisEdit() const;
    void appendEmptyRow();
    void clearLearnState();
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (ParameterControlMappings)
};

} // namespace quorvalen::engine
