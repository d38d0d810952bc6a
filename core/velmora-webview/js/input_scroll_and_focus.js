try { el.scrollIntoView({block:'center', inline:'center'}); } catch (e) {}
try { el.focus({preventScroll:true}); } catch (e) { try { el.focus(); } catch (e2) {} }
