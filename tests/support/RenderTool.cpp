#include "RenderTool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace RenderTool
{
    Started start (const juce::File& folder, const juce::StringArray& args, const Copy& copy)
    {
        Started started { -1, juce::File::createTempFile ("stdout"), juce::File::createTempFile ("stderr") };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, started.outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen (&actions, 2, started.errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        const auto tool = copy.binary.getFullPathName();
        juce::StringArray argv { tool }, env;
        argv.addArray (args);

        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (copy.home == juce::File() || ! juce::String (*variable).startsWith ("HOME="))
                env.add (*variable);

        if (copy.home != juce::File())
            env.add ("HOME=" + copy.home.getFullPathName());

        const auto pointersTo = [] (juce::StringArray& strings)
        {
            std::vector<char*> pointers;
            for (auto& s : strings)
                pointers.push_back (const_cast<char*> (s.toRawUTF8()));
            pointers.push_back (nullptr);
            return pointers;
        };
        auto argPointers = pointersTo (argv), envPointers = pointersTo (env);

        const auto previous = juce::File::getCurrentWorkingDirectory();
        folder.setAsCurrentWorkingDirectory();

        if (posix_spawn (&started.pid, tool.toRawUTF8(), &actions, nullptr, argPointers.data(), envPointers.data()) != 0)
            started.pid = -1;

        previous.setAsCurrentWorkingDirectory();
        posix_spawn_file_actions_destroy (&actions);
        return started;
    }

    Run finish (Started& started, double seconds)
    {
        Run result;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        int status = 0;

        while (started.pid > 0 && waitpid (started.pid, &status, WNOHANG) == 0)
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                kill (started.pid, SIGKILL);
                waitpid (started.pid, &status, 0);
                result.timedOut = true;
                break;
            }

            juce::Thread::sleep (5);
        }

        if (started.pid > 0)
            result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);

        result.out = started.outFile.loadFileAsString();
        result.err = started.errFile.loadFileAsString();
        started.outFile.deleteFile();
        started.errFile.deleteFile();
        return result;
    }

    Run run (const juce::File& folder, const juce::StringArray& args, double seconds, const Copy& copy)
    {
        auto started = start (folder, args, copy);
        return finish (started, seconds);
    }

    void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatWriter> writer (formats.findFormatForFileExtension (file.getFileExtension())
            ->createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
        ASSERT_NE (writer, nullptr) << file.getFullPathName();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    juce::AudioBuffer<float> readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
        {
            ADD_FAILURE() << "cannot read " << file.getFullPathName();
            return {};
        }

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    juce::String figure (const juce::String& report, const juce::String& name)
    {
        for (const auto& line : juce::StringArray::fromLines (report))
            if (line.trim().startsWith (name))
                return line.trim().substring (name.length()).trim();

        return {};
    }

    juce::StringArray namesIn (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
            names.add (entry.getFile().getFileName());
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        return names;
    }
}
