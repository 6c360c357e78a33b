#pragma once

namespace Ketch {

class Feature {
public:
    // True lets a file of more than two channels be presented as one mono
    // stream per channel. False until the host sets it.
    static bool MultipleSequences();
    static void SetMultipleSequences(bool enabled);
};

}  // namespace Ketch
