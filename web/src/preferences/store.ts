// The preference code's store files are the shell's store service, through
// the bridge's StoreClient (which has the StoreFile shape).

import { StoreClient } from "../bridge/store";
import type { OpenStore } from "./storeFile";

export const openStoreFile: OpenStore = (path, options) => StoreClient.load(path, options);
