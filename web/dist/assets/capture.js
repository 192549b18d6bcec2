// The Quick Capture page: one line of text saved as a task, page, note or
// inbox note, then the host is asked to close the window.

import { createObject } from './objects.js';

const kinds = { 'task': 'task', 'page': 'page', 'note': 'note', 'inbox-note': 'note' };

export function renderCapture(view, kind, host) {
  if (!(kind in kinds)) kind = 'inbox-note';
  const form = document.createElement('form');
  form.id = 'capture';
  form.dataset.kind = kind;
  const title = document.createElement('input');
  title.id = 'capture-title';
  title.placeholder = 'New ' + kind.replace('-', ' ');
  const save = document.createElement('button');
  save.id = 'capture-save';
  save.type = 'submit';
  save.textContent = 'Save';
  const saveOpen = document.createElement('button');
  saveOpen.id = 'capture-save-open';
  saveOpen.type = 'submit';
  saveOpen.textContent = 'Save and open';
  form.append(title, save, saveOpen);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const open = event.submitter === saveOpen;
    const object = createObject(kinds[kind], title.value.trim(), kind === 'inbox-note' ? { inbox: true } : {});
    form.dataset.saved = object.id;
    if (open && host) {
      const payload = { objectId: object.id, objectType: object.type, path: '/object/' + object.id };
      if (object.title) payload.title = object.title;
      payload.mode = 'full';
      host.emit('tavrin-open-object', payload).catch(() => {});
    }
    setTimeout(() => { if (host) host.emit('tavrin-close-capture').catch(() => {}); }, 450);
  });
  view.replaceChildren(form);
  title.focus();
}
