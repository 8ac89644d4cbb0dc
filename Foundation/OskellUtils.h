// Small product-wide answers.
#pragma once

class OskellUtils {
public:
    // Whether the plug-in id is accepted as the default softphone.
    static bool isPluginSupported(int pluginId);
};
