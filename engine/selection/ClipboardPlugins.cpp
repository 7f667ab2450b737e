#include "engine/selection/Clipboard.h"

#include "engine/model/edit/Edit.h"
#include "engine/plugins/internal/RackInstance.h"

namespace quorvalen::engine
{

Clipboard::Plugins::Plugins (const juce::ReferenceCountedArray<Plugin>& plugins)
{
    for (auto* p : plugins)
    {
        p->edit.flushPluginStateIfNeeded (*p);
        pluginStates.push_back (p->state.createCopy());

        if (auto* instance = dynamic_cast<RackInstance*> (p); instance != nullptr && instance->type != nullptr)
        {
            const auto alreadyListed = std::any_of (rackTypes.begin(), rackTypes.end(), [&] (const RackTypeSource& r)
            {
                return r.sourceEdit.get() == &instance->edit && r.rackTypeState == instance->type->state;
            });

            if (! alreadyListed)
                rackTypes.push_back ({ &instance->edit, instance->type->state });
        }
    }
}

} // namespace quorvalen::engine
