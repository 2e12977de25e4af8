import { useEffect, useState } from "react";
import { hasNativeChannel } from "../bridge";
import { defaultPreviewSourceDeps, resolvePreviewSource, type PreviewSourceDeps } from "./previewSource";

/**
 * The address an element loads for (file, path); undefined while it is
 * being prepared or when none can be made. An answer for inputs that have
 * since changed is dropped, and the address of earlier inputs is never
 * answered for new ones (not even for the one render before the effect
 * runs), so no element starts loading a revoked address; object addresses
 * are revoked, and media server addresses given back, when the inputs
 * change or the component goes away.
 */
export function usePreviewSource(
  file: File | Blob | null | undefined,
  path: string | null | undefined,
  deps: PreviewSourceDeps = defaultPreviewSourceDeps(hasNativeChannel()),
  media = false,
): string | undefined {
  const [made, setMade] = useState<{ url: string | undefined; file: typeof file; path: typeof path }>({ url: undefined, file: null, path: null });
  // No address is no address, whichever inputs: unchanged state, no new render.
  const setUrl = (url: string | undefined) => setMade((prev) => (url === undefined && prev.url === undefined ? prev : { url, file, path }));
  useEffect(() => {
    let current = true;
    let owned: string | null = null;
    setUrl(undefined);
    resolvePreviewSource(file, path, deps, media).then(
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
  }, [file, path, media]);
  return made.file === file && made.path === path ? made.url : undefined;
}
