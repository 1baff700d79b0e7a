// tedious 18 against the loopback server (scripted engine): decode the
// 'types' result, see an error number, and cancel a running WAITFOR.
// usage: node tedious_check.js PORT TLS(none|full) TDS(7_1|7_4) NEW_DATES(0|1) [CA file]
const { Connection, Request } = require('tedious');
const fs = require('fs');

const [port, tls, tdsVersion, newDates, ca] = process.argv.slice(2);
const failures = [];
const hex = (b) => Buffer.from(b).toString('hex');

function connect() {
  return new Promise((resolve, reject) => {
    const options = {
      port: Number(port), tdsVersion, encrypt: tls === 'full', trustServerCertificate: true,
      connectTimeout: 15000, requestTimeout: 15000, rowCollectionOnRequestCompletion: true,
      useUTC: true,
    };
    if (ca) options.cryptoCredentialsDetails = { ca: fs.readFileSync(ca) };
    const c = new Connection({
      server: '127.0.0.1',
      authentication: { type: 'default', options: { userName: 'tester', password: 'Secret1!' } },
      options,
    });
    c.on('connect', (err) => (err ? reject(err) : resolve(c)));
    c.connect();
  });
}

function batch(c, sql) {
  return new Promise((resolve) => {
    const r = new Request(sql, (err, count, rows) => resolve({ err, rows }));
    c.execSqlBatch(r);
  });
}

function expect(name, got, want) {
  if (got !== want) failures.push(`${name}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}

(async () => {
  const c = await connect();
  const { err, rows } = await batch(c, 'types');
  if (err) throw err;
  expect('rows', rows.length, 2);
  const v = {};
  for (const col of rows[0]) v[col.metadata.colName] = col.value;
  expect('bit', v.c_bit, true);
  expect('tinyint', v.c_tinyint, 255);
  expect('smallint', v.c_smallint, -32768);
  expect('int', v.c_int, -2147483648);
  expect('bigint', v.c_bigint, '9223372036854775807');
  expect('real', v.c_real, 1.5);
  expect('float', v.c_float, -2.25);
  expect('numeric', v.c_numeric, 123.45);
  expect('smallmoney', v.c_smallmoney, -214748.3648);
  expect('char', v.c_char, 'ab   ');
  expect('varchar', v.c_varchar, 'h\u00e9llo');
  expect('nchar', v.c_nchar, '\u0436  ');
  expect('nvarchar', v.c_nvarchar, '\u65e5\u672c\u8a9e');
  expect('text', v.c_text, 'long text');
  expect('ntext', v.c_ntext, 'ntext \u00fc');
  expect('binary', hex(v.c_binary), '01020000');
  expect('varbinary', hex(v.c_varbinary), 'deadbeef');
  expect('image', hex(v.c_image), '00ff');
  expect('datetime', v.c_datetime.toISOString(), '2000-01-01T12:34:56.790Z');
  expect('smalldatetime', v.c_smalldatetime.toISOString(), '2000-01-01T10:30:00.000Z');
  expect('guid', String(v.c_guid).toUpperCase(), '00112233-4455-6677-8899-AABBCCDDEEFF');
  expect('xml', v.c_xml, '<a>1</a>');
  expect('variant', v.c_variant, 42);
  expect('rowversion', hex(v.c_rowversion), '00000000000007d1');
  expect('vcmax', v.c_vcmax, 'x'.repeat(10000));
  expect('nvcmax', v.c_nvcmax, 'y'.repeat(3000) + '\u20ac');
  expect('vbmax', hex(v.c_vbmax), '5a'.repeat(9000));
  if (newDates === '1') {
    expect('date', v.c_date.toISOString(), '2024-02-29T00:00:00.000Z');
    expect('time', v.c_time.toISOString(), '1970-01-01T23:59:59.999Z');
    expect('datetime2', v.c_datetime2.toISOString(), '2000-01-01T00:00:00.123Z');
    expect('dto', v.c_dto.toISOString(), '2000-01-01T00:00:00.000Z');
  } else {
    expect('date', v.c_date, '2024-02-29');
    expect('dto', v.c_dto, '2000-01-01 05:30:00.0000000 +05:30');
  }
  for (const col of rows[1]) {
    if (col.metadata.colName !== 'c_rowversion' && col.value !== null) failures.push(`${col.metadata.colName}: NULL row gave ${col.value}`);
  }

  const e = await batch(c, 'error');
  expect('error number', e.err && e.err.number, 208);

  // Cancel a WAITFOR while it runs; the session stays usable.
  const started = Date.now();
  const waiting = batch(c, 'waitfor');
  setTimeout(() => c.cancel(), 300);
  const w = await waiting;
  expect('cancel code', w.err && w.err.code, 'ECANCEL');
  if (Date.now() - started > 10000) failures.push('cancel took too long');
  const s = await batch(c, 'stream 1000');
  expect('rows after cancel', s.rows && s.rows.length, 1000);

  c.close();
  if (failures.length) {
    console.log(failures.join('\n'));
    process.exit(1);
  }
  console.log('ok');
})().catch((err) => {
  console.log('failed: ' + (err && err.stack ? err.stack : err));
  process.exit(1);
});
