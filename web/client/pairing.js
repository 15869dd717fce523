// "Мои устройства" of a device-bound account: a one-time code that opens this profile on a second
// device, entering such a code here, and ending the shared access.
//
// Globals: devicePanel, createPairCode, enterPairCode, unlinkDevices.
(() => {
  'use strict';
  const FAILED = 'Не удалось выполнить действие';

  const row = (act, text) => `<button type="button" class="hubRow" data-pair="${act}"><span>${esc(text)}</span></button>`;

  async function devicePanel() {
    let info;
    try {
      info = await callApi('sync', { action: 'devices' });
    } catch (e) {
      return toast(e?.message || FAILED);
    }
    const linked = info?.linked === true;
    const count = Number(info?.count) || 0;
    const m = popup(`<section class="pair56"><h2>Мои устройства</h2>
<p>${linked ? 'Открыт профиль с основного устройства.' : esc('Подключено других устройств — ' + count + '.')}</p>
<p class="note">Профиль и память хранятся на сервере. Доступ привязан к этому браузеру. Перед очисткой его данных подключи ещё одно устройство.</p>
<p class="note">Синхронизация работает по твоему выбору на каждом устройстве. Вложения остаются на устройстве.</p>
<div class="rows">${typeof window.changeSync === 'function' ? row('sync', 'Синхронизация чатов · ' + (db.syncOn === true ? 'Вкл.' : 'Выкл.')) : ''}
${linked ? '' : row('code', 'Получить код подключения')}${!linked && !count ? row('enter', 'Ввести код другого устройства') : ''}
${row('unlink', linked ? 'Вернуться к своему профилю' : 'Отключить другие устройства и отменить код')}</div></section>`);
    const acts = {
      sync: async () => { await window.changeSync(); devicePanel(); },
      code: () => createPairCode(),
      enter: () => enterPairCode(),
      unlink: () => unlinkDevices(linked),
    };
    m.querySelectorAll('[data-pair]').forEach((b) => b.addEventListener('click', () => acts[b.dataset.pair]()));
  }

  async function createPairCode() {
    let answer;
    try {
      answer = await callApi('sync', { action: 'pairCode' });
    } catch (e) {
      return toast(e?.message || FAILED);
    }
    const m = popup(`<section class="pair56"><h2>Подключение устройства</h2>
<p>Введи код на своём втором устройстве в разделе «Мои устройства». Он действует пять минут и подходит для одного подключения.</p>
<p class="pairCode56"></p><p class="note">Код открывает доступ к твоему профилю и памяти. Никому его не отправляй.</p>
<div class="actions"><button type="button" class="primary" data-act="closeModal">Готово</button></div></section>`);
    m.querySelector('.pairCode56').textContent = String(answer?.code ?? '');
  }

  function enterPairCode() {
    const m = popup(`<section class="pair56"><h2>Подключение устройства</h2>
<p>Введи одноразовый код с основного устройства. Здесь откроется его профиль и память. Текущие чаты останутся в прежнем профиле. Синхронизацию можно включить отдельно.</p>
<input class="pairField56" maxlength="32" autocomplete="off" autocapitalize="characters" spellcheck="false" placeholder="Код подключения" aria-label="Код подключения">
<p class="pairError56" role="alert"></p>
<div class="actions"><button type="button" class="primary" data-pair="go">Подключить</button></div></section>`);
    const button = m.querySelector('[data-pair="go"]');
    button.addEventListener('click', async () => {
      button.disabled = true;
      m.querySelector('.pairError56').textContent = '';
      try {
        await callApi('sync', { action: 'pair', code: m.querySelector('.pairField56').value.trim() });
      } catch (e) {
        m.querySelector('.pairError56').textContent = e?.message || FAILED;
        button.disabled = false;
        return;
      }
      removeSession('taviPass69');
      reloadPage();
    });
  }

  async function unlinkDevices(linked) {
    if (!(await window.ask68('Прекратить совместный доступ? Уже сохранённые локальные копии останутся на устройствах.', 'Прекратить'))) return;
    try {
      await callApi('sync', { action: 'unlink' });
    } catch (e) {
      return toast(e?.message || FAILED);
    }
    if (linked) {
      removeSession('taviPass69');
      return reloadPage();
    }
    devicePanel();
  }

  Object.assign(window, { devicePanel, createPairCode, enterPairCode, unlinkDevices });
})();
