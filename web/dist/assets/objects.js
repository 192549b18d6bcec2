// The objects this client creates, kept in memory for the session.

const objects = new Map();

export function createObject(type, title, extra = {}) {
  const id = crypto.randomUUID();
  const object = { id, type, title: title || '', ...extra };
  objects.set(id, object);
  return object;
}

export function findObject(id) {
  return objects.get(id) || null;
}

export function allObjects() {
  return [...objects.values()];
}
