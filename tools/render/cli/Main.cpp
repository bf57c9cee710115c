// brimstack-render IN OUT [options]   renders an audio file through a plug-in and reports on it
// brimstack-render IN... --out-dir DIR many at once
// brimstack-render --demo OUT         writes the demo signal
// brimstack-render --bench            times plug-ins against each other
#include "cli/Batch.h"
#include "cli/Bench.h"
#include "cli/DeliveryTargets.h"
#include "cli/Demo.h"
#include "Failure.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "Render.h"

#include <juce_events/juce_events.h>

#include <exception>
#include <iostream>

int main (int argc, char* argv[])
{
    // Hosting needs the message manager, on this thread as in a host.
    const juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        // UTF-8, as the file system holds names: JUCE would read a char* as Latin-1.
        juce::StringArray args;
        for (int i = 1; i < argc; ++i)
            args.add (juce::String::fromUTF8 (argv[i]));

        const auto options = Options::parse (args, juce::File::getCurrentWorkingDirectory());

        switch (options.mode)
        {
            case Options::Mode::help:
                std::cout << Options::usage();
                break;
            case Options::Mode::version:
                std::cout << "brimstack-render " BRIMSTACK_PACKAGE_VERSION "\n";
                break;
            case Options::Mode::listTargets:
                std::cout << DeliveryTargets::list();
                break;
            case Options::Mode::demo:
                Demo::write (options.output);
                std::cout << "wrote the demo signal to " << options.output.getFullPathName() << "\n";
                break;
            case Options::Mode::bench:
                bench (options);
                break;
            case Options::Mode::render:
                Interrupt::install();

                if (options.isBatch())
                    return renderBatch (options);

                render (options);
                break;
        }

        return 0;
    }
    catch (const Failure& failure)
    {
        std::cerr << "brimstack-render: " << failure.message << "\n";

        // The one line that matters stays in sight; the options are a command away.
        if (failure.code == Failure::usage)
            std::cerr << "try 'brimstack-render --help'\n";

        return failure.code;
    }
    catch (const std::exception& e)
    {
        // Caught, so that the temporary files on the way are removed as for any other failure.
        std::cerr << "brimstack-render: " << e.what() << "\n";
        return 1;
    }
}
