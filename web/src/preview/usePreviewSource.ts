import { useEffect, useState } from "react";
import { hasNativeChannel } from "../bridge";
import { defaultPreviewSourceDeps, resolvePreviewSource, type PreviewSourceDeps } from "./previewSource";

/**
 * The address an element loads for (file, path); undefined while it is
 * being prepared or when none can be made. An answer for inputs that have
 * since changed is dropped; object addresses are revoked when the inputs
 * change or the component goes away.
 */
export function usePreviewSource(
  file: File | Blob | null | undefined,
  path: string | null | undefined,
  deps: PreviewSourceDeps = defaultPreviewSourceDeps(hasNativeChannel()),
): string | undefined {
  const [url, setUrl] = useState<string | undefined>(undefined);
  useEffect(() => {
    let current = true;
    let owned: string | null = null;
    setUrl(undefined);
    resolvePreviewSource(file, path, deps).then(
      (source) => {
        if (!current) {
          if (source?.owned) deps.revoke(source.url);
          return;
        }
        if (source?.owned) owned = source.url;
        setUrl(source?.url);
      },
      // No address could be made: the element shows nothing rather than a broken source.
      (error) => {
        deps.warn("Source preview unavailable", error);
        if (current) setUrl(undefined);
      },
    );
    return () => {
      current = false;
      if (owned) deps.revoke(owned);
    };
    // deps is a fresh object per render when defaulted; only the inputs count.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [file, path]);
  return url;
}
