#include "engine/model/automation/ParameterControlMappings.h"

#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/tracks/Track.h"
#include "engine/plugins/internal/RackType.h"
#include "engine/plugins/internal/RackTypeList.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/Plugin.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/PropertyStorage.h"
#include "engine/utilities/UIBehaviour.h"

#include <algorithm>

namespace quorvalen::engine
{

namespace
{
    /** Entries of a menu, sub-menus included, separators not. */
    int countEntries (const juce::PopupMenu& menu)
    {
        int n = 0;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSeparator)
                ++n;

        return n;
    }

    void addItemsFromList (juce::PopupMenu& menu, const juce::StringArray& texts, int firstId)
    {
        for (int i = 0; i < texts.size(); ++i)
            menu.addItem (firstId + i, texts[i], true, false);
    }

    /** Menus with 202 entries or more lose their leading "Add all parameters" item. */
    void removeAddAllFromLongMenu (juce::PopupMenu& menu)
    {
        if (countEntries (menu) < 202)
            return;

        juce::PopupMenu rebuilt;
        bool skipped = false;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            if (! skipped && ! it.getItem().isSeparator)
            {
                skipped = true;
                continue;
            }

            rebuilt.addItem (it.getItem());
        }

        menu = rebuilt;
    }

    juce::String textAfterLastSeparator (const juce::String& name)
    {
        return name.contains (" >> ") ? name.fromLastOccurrenceOf (" >> ", false, false) : name;
    }

    void addParametersToMenu (const AutomatableParameterTree::TreeNode& node, juce::PopupMenu& menu,
                              ParameterControlMappings::MenuIdList& ids, int& counter, int addAllId)
    {
        for (auto* child : node.subNodes)
        {
            if (child->type == AutomatableParameterTree::TreeNode::parameterNode && child->parameter != nullptr)
            {
                auto* param = child->parameter.get();
                const int id = ++counter;
                const bool active = param->isAvailable();

                if (active)
                {
                    ids.emplace_back (param, id);

                    if (addAllId != 0)
                        ids.emplace_back (param, addAllId);
                }

                menu.addItem (id, textAfterLastSeparator (param->getParameterName()), active, false);
            }
            else if (child->type == AutomatableParameterTree::TreeNode::groupNode)
            {
                juce::PopupMenu sub;
                const int groupAddAllId = ++counter;
                sub.addItem (groupAddAllId, TRANS ("Add all parameters"));
                sub.addSeparator();
                addParametersToMenu (*child, sub, ids, counter, groupAddAllId);
                removeAddAllFromLongMenu (sub);

                if (countEntries (sub) >= 2)
                    menu.addSubMenu (child->name, sub, true);
            }
        }
    }

    void addPluginSubMenu (Plugin& plugin, juce::PopupMenu& menu, ParameterControlMappings::MenuIdList& ids, int& counter)
    {
        juce::PopupMenu sub;
        const int addAllId = ++counter;
        sub.addItem (addAllId, TRANS ("Add all parameters"));
        sub.addSeparator();

        plugin.getFlattenedParameterTree();   // builds the tree on first use
        addParametersToMenu (plugin.getParameterTree(), sub, ids, counter, addAllId);
        removeAddAllFromLongMenu (sub);

        if (countEntries (sub) >= 2)
            menu.addSubMenu (plugin.getName(), sub, true);
    }

    juce::String pluginTextWithTrack (const Edit& edit, Plugin& plugin)
    {
        if (auto* t = getTrackContainingPlugin (edit, &plugin))
            return t->getName() + " >> " + plugin.getName();

        return plugin.getName();
    }
}

//==============================================================================
juce::StringArray ParameterControlMappings::getPresetNames() const
{
    juce::StringArray names;

    if (auto xml = edit.engine.getPropertyStorage().getXmlProperty (EngineSetting::filterControlMappingPresets))
        for (auto* preset : xml->getChildIterator())
            names.add (preset->getStringAttribute ("name"));

    return names;
}

std::vector<std::pair<Plugin*, juce::String>> ParameterControlMappings::getPresetSaveList() const
{
    juce::Array<Plugin*> plugins;

    for (auto* p : parameters)
        if (p != nullptr)
            if (auto* plugin = dynamic_cast<Plugin*> (&p->automatableEditElement))
                plugins.addIfNotAlreadyThere (plugin);

    std::vector<std::pair<Plugin*, juce::String>> list;

    for (auto* plugin : plugins)
        list.emplace_back (plugin, pluginTextWithTrack (edit, *plugin));

    std::stable_sort (list.begin(), list.end(), [] (const auto& a, const auto& b)
                      { return a.second.compareIgnoreCase (b.second) < 0; });
    return list;
}

juce::PopupMenu ParameterControlMappings::buildMenu (MenuIdList& ids)
{
    QUORVALEN_CRASH_TRACER_NAMED ("buildMenu");

    juce::PopupMenu result;
    const auto presetNames = getPresetNames();

    juce::StringArray saveTexts;

    for (auto& entry : getPresetSaveList())
        saveTexts.add (entry.second);

    juce::PopupMenu load, save, remove;
    addItemsFromList (load, presetNames, loadPresetBaseId);
    addItemsFromList (save, saveTexts, savePresetBaseId);
    addItemsFromList (remove, presetNames, deletePresetBaseId);
    result.addSubMenu (TRANS ("Load presets"), load, load.getNumItems() > 0);
    result.addSubMenu (TRANS ("Save preset"), save, save.getNumItems() > 0);
    result.addSubMenu (TRANS ("Delete presets"), remove, remove.getNumItems() > 0);
    result.addSeparator();

    int counter = 0;

    {
        juce::PopupMenu master;

        if (auto volume = edit.getMasterVolumePlugin())
        {
            volume->getFlattenedParameterTree();
            addParametersToMenu (volume->getParameterTree(), master, ids, counter, 0);
        }

        for (auto* p : edit.getMasterPluginList().getPlugins())
            addPluginSubMenu (*p, master, ids, counter);

        if (countEntries (master) > 0)
            result.addSubMenu (TRANS ("Master Plugins"), master);
    }

    {
        juce::PopupMenu racks;

        for (auto* rack : edit.getRackList().getTypes())
        {
            juce::PopupMenu rackMenu;

            for (auto* p : rack->getPlugins())
                if (p != nullptr)
                    addPluginSubMenu (*p, rackMenu, ids, counter);

            if (countEntries (rackMenu) > 0)
                racks.addSubMenu (rack->getName(), rackMenu);
        }

        if (countEntries (racks) > 0)
            result.addSubMenu (TRANS ("Plugin Racks"), racks);
    }

    for (auto* track : getAllTracks (edit))
    {
        // The master track shows the master plug-ins, listed above.
        if (track->isMasterTrack())
            continue;

        juce::PopupMenu trackMenu;

        for (auto* p : track->pluginList.getPlugins())
            addPluginSubMenu (*p, trackMenu, ids, counter);

        for (int i = 0; i < track->getNumTrackItems(); ++i)
            if (auto* clip = dynamic_cast<Clip*> (track->getTrackItem (i)))
                if (auto* list = clip->getPluginList())
                    for (auto* p : list->getPlugins())
                        addPluginSubMenu (*p, trackMenu, ids, counter);

        if (countEntries (trackMenu) > 0)
            result.addSubMenu (track->getName(), trackMenu);
    }

    return result;
}

void ParameterControlMappings::assignParametersFromMenu (int row, int menuId, const MenuIdList& ids)
{
    int target = row;

    for (auto& [param, id] : ids)
    {
        if (id != menuId || param == nullptr || target < 0)
            continue;

        setParameter (target, param);
        ++target;
    }

    SelectionManager::refreshAllPropertyPanels();
    sendChangeMessage();
}

//==============================================================================
bool ParameterControlMappings::saveMappingPreset (int saveListIndex, const juce::String& presetName)
{
    const auto list = getPresetSaveList();

    if (! juce::isPositiveAndBelow (saveListIndex, (int) list.size()) || presetName.trim().isEmpty())
        return false;

    auto* plugin = list[(size_t) saveListIndex].first;

    auto preset = std::make_unique<juce::XmlElement> ("filter");
    preset->setAttribute ("name", presetName);
    preset->setAttribute ("filter", plugin->getName());

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i].get();

        if (p == nullptr || &p->automatableEditElement != static_cast<AutomatableEditItem*> (plugin))
            continue;

        auto* mapping = preset->createNewChildElement ("mapping");
        mapping->setAttribute ("controller", controllers[i]);
        mapping->setAttribute ("channel", channels[i]);
        mapping->setAttribute ("parameter", p->paramID);
    }

    juce::XmlElement root ("FILTERMAPPINGPRESETS");
    root.addChildElement (preset.release());

    auto& storage = edit.engine.getPropertyStorage();

    if (auto stored = storage.getXmlProperty (EngineSetting::filterControlMappingPresets))
        for (auto* existing : stored->getChildIterator())
            if (existing->getStringAttribute ("name") != presetName)
                root.addChildElement (new juce::XmlElement (*existing));

    storage.setXmlProperty (EngineSetting::filterControlMappingPresets, root);
    return true;
}

juce::Array<Plugin*> ParameterControlMappings::getPresetTargets (int presetIndex) const
{
    juce::Array<Plugin*> targets;
    auto stored = edit.engine.getPropertyStorage().getXmlProperty (EngineSetting::filterControlMappingPresets);

    if (stored == nullptr)
        return targets;

    auto* preset = stored->getChildElement (presetIndex);

    if (preset == nullptr)
        return targets;

    const auto pluginName = preset->getStringAttribute ("filter");

    for (auto* p : getAllPlugins (edit, true))
        if (p->getName() == pluginName)
            targets.add (p);

    return targets;
}

void ParameterControlMappings::applyMappingPreset (int presetIndex, Plugin& plugin)
{
    auto stored = edit.engine.getPropertyStorage().getXmlProperty (EngineSetting::filterControlMappingPresets);

    if (stored == nullptr)
        return;

    auto* preset = stored->getChildElement (presetIndex);

    if (preset == nullptr)
        return;

    for (auto* mapping : preset->getChildIterator())
    {
        const auto controller = mapping->getStringAttribute ("controller").getIntValue();
        const auto channel = mapping->getStringAttribute ("channel").getIntValue();
        addMapping (controller, channel, plugin.getAutomatableParameterByID (mapping->getStringAttribute ("parameter")));
    }

    SelectionManager::refreshAllPropertyPanels();
    sendChangeMessage();
}

void ParameterControlMappings::deleteMappingPreset (int presetIndex)
{
    auto& storage = edit.engine.getPropertyStorage();
    auto stored = storage.getXmlProperty (EngineSetting::filterControlMappingPresets);

    if (stored == nullptr)
        return;

    if (auto* preset = stored->getChildElement (presetIndex))
        stored->removeChildElement (preset, true);

    storage.setXmlProperty (EngineSetting::filterControlMappingPresets, *stored);
}

//==============================================================================
void ParameterControlMappings::showMappingsListForRow (int row)
{
    QUORVALEN_CRASH_TRACER_NAMED ("showMappingsListForRow");

    MenuIdList ids;
    const auto result = buildMenu (ids).show();

    const auto inRange = [result] (int base) { return juce::isPositiveAndBelow (result - base, 1000); };

   #if JUCE_MODAL_LOOPS_PERMITTED
    if (inRange (savePresetBaseId))
    {
        const auto index = result - savePresetBaseId;
        const auto list = getPresetSaveList();

        if (! juce::isPositiveAndBelow (index, (int) list.size()))
            return;

        std::unique_ptr<juce::AlertWindow> window (juce::LookAndFeel::getDefaultLookAndFeel()
                                                      .createAlertWindow (TRANS ("Plugin mapping preset"),
                                                                          TRANS ("Create a new plugin mapping preset"),
                                                                          {}, {}, {}, juce::MessageBoxIconType::QuestionIcon, 0, nullptr));
        window->addTextEditor ("setName", list[(size_t) index].first->getName(), TRANS ("Name:"), false);
        window->addButton (TRANS ("OK"), 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton (TRANS ("Cancel"), 0, juce::KeyPress (juce::KeyPress::escapeKey));

        if (window->runModalLoop() != 0)
            saveMappingPreset (index, window->getTextEditorContents ("setName"));
    }
    else if (inRange (loadPresetBaseId))
    {
        const auto index = result - loadPresetBaseId;

        if (! juce::isPositiveAndBelow (index, getPresetNames().size()))
            return;

        const auto targets = getPresetTargets (index);

        if (targets.isEmpty())
        {
            edit.engine.getUIBehaviour().showWarningAlert (TRANS ("Not found"), TRANS ("The plugin was not found"));
            return;
        }

        Plugin* target = targets.getFirst();

        if (targets.size() > 1)
        {
            juce::ComboBox chooser;
            chooser.setSize (200, 20);

            for (int i = 0; i < targets.size(); ++i)
                if (auto text = pluginTextWithTrack (edit, *targets[i]); text.isNotEmpty())
                    chooser.addItem (text, i + 1);

            chooser.setSelectedId (1);

            std::unique_ptr<juce::AlertWindow> window (juce::LookAndFeel::getDefaultLookAndFeel()
                                                          .createAlertWindow (TRANS ("Select plugin"),
                                                                              TRANS ("Select plugin to apply preset to:"),
                                                                              {}, {}, {}, juce::MessageBoxIconType::QuestionIcon, 0, nullptr));
            window->addCustomComponent (&chooser);
            window->addButton (TRANS ("OK"), 1, juce::KeyPress (juce::KeyPress::returnKey));
            window->addButton (TRANS ("Cancel"), 0, juce::KeyPress (juce::KeyPress::escapeKey));

            const auto answer = window->runModalLoop();
            const auto selected = chooser.getSelectedId();
            window.reset();

            if (answer != 1 || ! juce::isPositiveAndBelow (selected - 1, targets.size()))
                return;

            target = targets[selected - 1];
        }

        applyMappingPreset (index, *target);
    }
    else if (inRange (deletePresetBaseId))
    {
        deleteMappingPreset (result - deletePresetBaseId);
    }
    else if (result != 0)
    {
        assignParametersFromMenu (row, result, ids);
    }
   #else
    if (result != 0 && ! inRange (savePresetBaseId) && ! inRange (loadPresetBaseId) && ! inRange (deletePresetBaseId))
        assignParametersFromMenu (row, result, ids);
   #endif
}

} // namespace quorvalen::engine
