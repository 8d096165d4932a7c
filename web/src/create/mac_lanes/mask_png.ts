// Reading a painted mask as grey values and writing grey values back as an
// opaque PNG, through the page's canvas.
export interface GreyMask {
  values: Uint8ClampedArray;
  width: number;
  height: number;
}

async function loadImage(url: string): Promise<HTMLImageElement> {
  const image = new Image();
  image.src = url;
  await image.decode();
  return image;
}

export async function readGreyMask(url: string): Promise<GreyMask> {
  const image = await loadImage(url);
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no canvas");
  context.drawImage(image, 0, 0);
  const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
  const values = new Uint8ClampedArray(canvas.width * canvas.height);
  for (let i = 0; i < values.length; i++) values[i] = Math.round((rgba[i * 4]! + rgba[i * 4 + 1]! + rgba[i * 4 + 2]!) / 3);
  return { values, width: canvas.width, height: canvas.height };
}

/** An opaque grey PNG as a data: address. */
export async function encodeGreyPng(values: Uint8ClampedArray, width: number, height: number): Promise<string> {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no canvas");
  const image = context.createImageData(width, height);
  for (let i = 0; i < values.length; i++) {
    image.data.set([values[i]!, values[i]!, values[i]!, 255], i * 4);
  }
  context.putImageData(image, 0, 0);
  return canvas.toDataURL("image/png");
}
