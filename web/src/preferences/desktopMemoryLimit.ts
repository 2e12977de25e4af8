// The memory limit of the desktop windows, read through the shell's services.

import { platform } from "../bridge/os";
import { createMemoryLimit } from "./memoryLimit";
import { openStoreFile } from "./store";

export const desktopMemoryLimit = createMemoryLimit({ platform, openStore: openStoreFile });

export const getDefaultMaxInMemoryFileSizeMB = desktopMemoryLimit.getDefaultMaxInMemoryFileSizeMB;
export const getMaxInMemoryFileSizeMB = desktopMemoryLimit.getMaxInMemoryFileSizeMB;
export const getMaxInMemoryFileSizeBytes = desktopMemoryLimit.getMaxInMemoryFileSizeBytes;
