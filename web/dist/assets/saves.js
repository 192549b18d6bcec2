// Saves that have not finished yet. A save that fails stays in the list: its
// edits are still unsaved.

const pending = new Set();

export function trackSave(promise) {
  const save = Promise.resolve(promise);
  pending.add(save);
  save.then(() => pending.delete(save), () => {});
  return save;
}

// Waits for every pending save; true when they all succeeded.
export async function settleSaves() {
  const results = await Promise.allSettled([...pending]);
  return results.every((result) => result.status === 'fulfilled');
}
