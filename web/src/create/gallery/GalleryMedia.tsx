// An item's picture, clip or sound, with the load rules: a failed load tries
// the backend once for a ComfyUI file, then asks whether the file is there;
// a load clears the unavailable mark and corrects the stored size.
import { useEffect, useRef, useState, type SyntheticEvent } from "react";
import type { GalleryItem } from "../create_store";
import { markAvailable } from "./availability";
import { mediaFailed } from "./media_fallback";
import { mediaUrl } from "./media_url";

export interface GalleryMediaProps {
  item: GalleryItem;
  className?: string;
  /** Tiles show clips muted and without controls. */
  tile?: boolean;
  draggable?: boolean;
}

export function GalleryMedia({ item, className = "", tile = false, draggable = false }: GalleryMediaProps) {
  const [fallback, setFallback] = useState<string | null>(null);
  const errors = useRef(0);
  const url = fallback ?? mediaUrl(item);

  // A new address (a reload key, a fresh cloud address) starts over.
  useEffect(() => {
    errors.current = 0;
    setFallback(null);
  }, [item.remoteUrl, item.dataUrl, item.reloadKey]);
  useEffect(
    () => () => {
      if (fallback) URL.revokeObjectURL(fallback);
    },
    [fallback],
  );

  const onError = () => {
    const count = errors.current++;
    void mediaFailed(item, count).then((shown) => {
      if (shown) setFallback(shown);
    });
  };
  const onImage = (event: SyntheticEvent<HTMLImageElement>) =>
    markAvailable(item, { width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight });
  const onVideo = (event: SyntheticEvent<HTMLVideoElement>) =>
    markAvailable(item, { width: event.currentTarget.videoWidth, height: event.currentTarget.videoHeight });

  if (!url) return null;
  if (item.type === "audio") {
    if (tile) return <div className={`flex items-center justify-center text-xs opacity-70 ${className}`}>{item.label || "Audio"}</div>;
    return <audio className={className} src={url} controls onError={onError} onLoadedData={() => markAvailable(item)} />;
  }
  if (item.type === "video") {
    return (
      <video
        className={className}
        src={url}
        muted={tile}
        controls={!tile}
        loop={tile}
        playsInline
        onError={onError}
        onLoadedMetadata={onVideo}
      />
    );
  }
  return (
    <img
      className={className}
      src={url}
      alt={typeof item.prompt === "string" ? item.prompt : ""}
      draggable={draggable}
      onError={onError}
      onLoad={onImage}
    />
  );
}
