// The model manager's "Add image input" control for a vision model whose
// image part is missing.
import { useImagePartOffer, type ImagePartModel } from "./image_part_install";

export interface AddImageInputProps {
  model: ImagePartModel;
  label: string;
  variant?: "row" | "inline";
}

export function AddImageInput({ model, label, variant = "row" }: AddImageInputProps) {
  const offer = useImagePartOffer(model, label);
  if (offer.downloading) {
    return (
      <span className="text-xs opacity-80" role="status">
        Adding image input {offer.percent === null ? "…" : `${offer.percent}%`}
      </span>
    );
  }
  if (offer.error) {
    return variant === "inline" ? (
      <span className="text-xs text-[var(--kh-danger,#c33)]" role="alert">
        {offer.error}
      </span>
    ) : (
      <span className="text-xs text-[var(--kh-danger,#c33)]" title={offer.error}>
        Download failed
      </span>
    );
  }
  if (!offer.offer) return null;
  return (
    <button type="button" className="kh-control text-xs" title={offer.title} onClick={offer.add}>
      {offer.label}
    </button>
  );
}
