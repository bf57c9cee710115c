// What a CLAP host finds in Brimstack.clap: one plug-in, Brimstack.
#include "ClapPlugin.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstring>

namespace
{
    // The host reaches this table through clap_entry's last function; it holds no state, so one
    // constant serves every request.
    const clap_plugin_factory_t factory {
        [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
        [] (const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &ClapPlugin::descriptor : nullptr; },
        [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t*
        {
            // The null tests come first because the version check reads through host and strcmp
            // through id.
            if (host == nullptr || id == nullptr || ! clap_version_is_compatible (host->clap_version)
                || std::strcmp (id, ClapPlugin::descriptor.id) != 0)
                return nullptr;

            // The host owns the result: the plug-in's own destroy callback deletes it.
            return ClapPlugin::create (*host);
        }
    };
}

// Init and deinit have nothing to do, as the factory is a constant.
const clap_plugin_entry_t clap_entry {
    CLAP_VERSION,
    [] (const char*) { return true; },
    [] {},
    [] (const char* id) -> const void* { return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; }
};
